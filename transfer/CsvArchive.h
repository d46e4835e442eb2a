#pragma once

// Keepers that export several files at once put them in a ZIP archive (Dashlane: one CSV
// file per kind of item, the logins in credentials.csv). Read with libzip.

#include <QByteArray>
#include <QString>

namespace kvcsv {

// True when the bytes begin as a ZIP archive does.
bool IsZip(const QByteArray& bytes);

// What reading a member gave.
enum class ZipRead
{
    Done,
    Unreadable, // the archive or the member cannot be read
    Absent,     // no member of that name
    TooLarge,   // the member unpacks to more than the limit
};

// The bytes of the member whose file name (in any folder of the archive) is `name`,
// compared without regard to letter case; otherwise why not, in *error. A member that
// unpacks to more than `limit` bytes is refused: reading stops there, whatever size the
// archive claims, so a small archive that unpacks to gigabytes costs neither time nor
// memory.
ZipRead ReadZipMember(const QByteArray& archive, const QString& name, qint64 limit,
                      QByteArray* member, QString* error);

} // namespace kvcsv
