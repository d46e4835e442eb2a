#pragma once

// The layouts an export writes: Keyvora's own, which carries every field and reads back
// exactly, and Bitwarden's and KeePassXC's CSV layouts, for leaving as easily as coming.
// Through those two the account user name, password, address, one-time code, tags and
// custom fields come back on import; the remark is split into their name and notes (see
// SplitRemark).

#include "store/Record.h"
#include "store/RecordExtras.h"

#include <QByteArray>
#include <optional>

namespace kvcsv {

enum class ExportLayout
{
    Keyvora,
    Bitwarden,
    KeePassXC,
};

// The layout a name chooses ("keyvora", "bitwarden", "keepassxc", any letter case).
std::optional<ExportLayout> ExportLayoutNamed(const QString& name);

QByteArray ExportHeader(ExportLayout layout);
QByteArray ExportRow(ExportLayout layout, const kv::Record& record, const kv::RecordExtras& extras);

// The remark as another keeper's name and notes, so that importing them gives the remark
// back: "title | notes" splits at its first " | " when the title would be kept on import
// (see TitleKept) and the notes are not empty; a remark without " | " whose text would be
// kept as a title is the name; any other remark goes into the notes whole, under the
// account user name.
struct NameAndNotes
{
    QString name;
    QString notes;
};
NameAndNotes SplitRemark(const kv::Record& record, const QString& address);

} // namespace kvcsv
