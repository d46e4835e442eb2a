#pragma once

#include <QString>

namespace kvtool {

// The longest password taken, in bytes: far above any password a person types, and a
// bound for a source that never ends a line.
inline constexpr int kMaxPasswordBytes = 4096;

// Reads a login user's password: one line of standard input (the line end removed,
// nothing else), or typed at the controlling terminal without echo after a prompt
// naming the user. False, with the reason in *error, when there is no terminal to ask on
// or reading fails, or when the line is longer than kMaxPasswordBytes.
// `prompt` replaces the terminal's prompt (for a password other than the one of the store
// in DIR).
bool ReadPassword(bool fromStandardInput, const QString& user, QString* password, QString* error,
                  const QString& prompt = {});

} // namespace kvtool
