/*
 * Appends a label and the steady clock's reading in milliseconds to the file that KV_TIMING_FILE
 * names.
 */
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>
inline void TraceTmp(const char* label)
{
    /* The variable is read on the first call only. */
    static const char* file = std::getenv("KV_TIMING_FILE");
    if (!file)
        return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s %.3f\n", label,
                     std::chrono::duration<double, std::milli>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count());
        std::fclose(f);
    }
}
