// A stand-in libkvskin.so as someone else might plant it: it has both functions, and its
// constructor leaves a file in the working directory, so a test sees whether it ran.
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void MarkLoaded()
{
    const int fd = open("planted-constructor-ran", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

extern "C" __attribute__((visibility("default"))) int kvskin_attach_res(const void*, int,
                                                                        const char*, int, int, int)
{
    return 0;
}

extern "C" __attribute__((visibility("default"))) int kvskin_set_aero(int)
{
    return 0;
}
