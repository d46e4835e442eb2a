#pragma once

#include <QString>

namespace kv {

// The last-user file, skin.ini in the run directory: the user name typed at the last
// login attempt, as UTF-8 bytes with no line end and no terminating zero.
QString LastUserFilePath();

// The text before the first zero byte of the file's first 4 KiB; empty when the file is
// missing or unreadable, or is not a regular file (a link, a FIFO, a device).
QString ReadLastUser();

// Replaces the file with one of mode 0600 holding exactly the text's bytes; where the
// folder refuses the new file or the rename, writes the existing file in place. A failure
// is ignored, and so is a name held by something other than a regular file: the login
// does not depend on it.
void WriteLastUser(const QString& userName);

} // namespace kv
