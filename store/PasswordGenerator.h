#pragma once

#include <QString>

namespace kv {

// The characters a generated password is made of: lower case, upper case, digits and
// symbols, without the look-alikes 0 O 1 l I (and no quote, backslash or bar).
inline constexpr char kPasswordLower[] = "abcdefghijkmnopqrstuvwxyz";
inline constexpr char kPasswordUpper[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr char kPasswordDigits[] = "23456789";
inline constexpr char kPasswordSymbols[] = "!#$%&*+-=?@^_~";
inline constexpr int kGeneratedPasswordLength = 20;

// A new random password of the length given (at least 4): at least one character of each
// of the four kinds, every position drawn from libsodium's randombytes_uniform, which has
// no modulo bias.
QString GeneratePassword(int length = kGeneratedPasswordLength);

} // namespace kv
