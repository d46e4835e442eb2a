#include "PasswordGenerator.h"

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kv {
namespace {

char Pick(const std::string& from)
{
    return from[randombytes_uniform(std::uint32_t(from.size()))];
}

} // namespace

QString GeneratePassword(int length)
{
    if (length < 4)
        length = 4;
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot be started");
    const std::string kinds[4] = {kPasswordLower, kPasswordUpper, kPasswordDigits,
                                  kPasswordSymbols};
    const std::string all = kinds[0] + kinds[1] + kinds[2] + kinds[3];
    // One of each kind first, the rest from all of them, then every position shuffled
    // (Fisher-Yates), so the guaranteed characters may land anywhere.
    std::string made;
    for (const std::string& kind : kinds)
        made += Pick(kind);
    while (int(made.size()) < length)
        made += Pick(all);
    for (std::size_t i = made.size() - 1; i > 0; --i)
        std::swap(made[i], made[randombytes_uniform(std::uint32_t(i + 1))]);
    const QString password = QString::fromLatin1(made.data(), qsizetype(made.size()));
    sodium_memzero(made.data(), made.size());
    return password;
}

} // namespace kv
