#pragma once

// Every Mandarin reading of each Han character, from the Unicode Han database (made at
// build time by tools/make-han-readings.cpp): plain lower-case letters, the usual reading
// first, separated by spaces.

#include <cstddef>

namespace kv::hanreadings {

struct Entry
{
    char32_t code;
    const char* readings;
};

// In the order of their code points.
extern const Entry kEntries[];
extern const std::size_t kEntryCount;

} // namespace kv::hanreadings
