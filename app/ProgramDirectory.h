#pragma once

#include <QString>

namespace kv {

// The directory of the running program, as a name that works whatever the folder is
// called. Qt's applicationDirPath() decodes the executable's path as UTF-8 and comes back
// empty for a folder whose name is not valid UTF-8 (a GBK name unpacked from an archive,
// say), which would leave the program working in the file-system root. Here the path is
// read as bytes from the kernel's link to the executable, the folder is opened once, and
// it is named through that descriptor ("/proc/self/fd/N"): plain ASCII, and still the
// same folder if it is renamed while the program runs. Without /proc, Qt's answer.
QString ProgramDirectory();

// The same directory, by the same descriptor, found without asking Qt: safe before the
// application exists and on any thread. Empty when the kernel cannot name it (then
// ProgramDirectory() falls back to Qt's answer).
QString ProgramDirectoryFromKernel();

// The path for showing to a person: the descriptor name of the program's directory is
// replaced by the folder's own name (bytes that are not valid text show as replacement
// marks). Other paths come back unchanged.
QString ShownPath(const QString& path);

} // namespace kv
