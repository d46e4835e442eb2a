#pragma once

// Keepers that export several files at once put them in a ZIP archive (Dashlane: one CSV
// file per kind of item, the logins in credentials.csv). Read with libzip.

#include <QByteArray>
#include <QString>

namespace kvcsv {

// True when the bytes begin as a ZIP archive does.
bool IsZip(const QByteArray& bytes);

// The bytes of the member whose file name (in any folder of the archive) is `name`,
// compared without regard to letter case. False, with the reason, when the archive
// cannot be read or holds no such member (then *absent is set).
bool ReadZipMember(const QByteArray& archive, const QString& name, QByteArray* member,
                   QString* error, bool* absent);

} // namespace kvcsv
