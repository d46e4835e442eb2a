#pragma once

#include <QString>

namespace kvtool {

// Reads a login user's password: one line of standard input (the line end removed,
// nothing else), or typed at the controlling terminal without echo after a prompt
// naming the user. False, with the reason in *error, when there is no terminal to ask on
// or reading fails.
bool ReadPassword(bool fromStandardInput, const QString& user, QString* password, QString* error);

} // namespace kvtool
