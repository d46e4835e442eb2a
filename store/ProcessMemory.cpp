// What the program and the store tool do to keep passwords and record texts out of reach
// of other processes and out of freed memory. Built into the two executables only, and
// never into a sanitizer build, whose runtime owns malloc and free and traces the process.
//
// Before main: the process is made non-dumpable (no core file, and another process of the
// same user can neither ptrace it nor read /proc/PID/mem) and its core-file limit is 0.
//
// Freed memory is zeroed before the C library takes it back: a password or a record text
// that a string, a list or a widget held is gone from the heap once its buffer is freed,
// not left in a free chunk until something else happens to reuse it. glibc has no setting
// that does this for every block (its perturb byte is skipped by the per-thread cache, and
// its tunables are read only at process start), so these definitions stand in for free and
// realloc: the program's own symbols come first for every library in the process, Qt's
// included.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace {

__attribute__((constructor)) void KeepOthersOut()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// A block glibc mapped on its own (its size word carries IS_MMAPPED): freeing it unmaps
// its pages, which the kernel zeroes before anyone sees them again, and growing it moves
// its pages without a copy.
bool MappedOnItsOwn(const void* block)
{
    const std::size_t size = static_cast<const std::size_t*>(block)[-1];
    return (size & 0x2) != 0;
}

} // namespace

extern "C" void free(void* block)
{
    if (!block)
        return;
    if (!MappedOnItsOwn(block))
        explicit_bzero(block, malloc_usable_size(block));
    __libc_free(block);
}

// Grows or shrinks a block. A heap block that must move is copied to a new one by hand,
// and the old one goes through free above: glibc's own realloc would leave the old copy
// behind in a free chunk.
extern "C" void* realloc(void* block, std::size_t size)
{
    if (!block)
        return __libc_malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    if (MappedOnItsOwn(block))
        return __libc_realloc(block, size);
    const std::size_t room = malloc_usable_size(block);
    if (size <= room)
        return block;
    void* moved = __libc_malloc(size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, room);
    free(block);
    return moved;
}

extern "C" void* reallocarray(void* block, std::size_t count, std::size_t size)
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, bytes);
}
