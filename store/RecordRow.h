#pragma once

// Where a record's values stand in the rows the record statements read. Internal to store/.

#include "store/Record.h"
#include "store/engine/StoreConnection.h"
#include "store/engine/StoreStatus.h"

#include <QRegularExpression>

namespace kv {

// RecordList (select *): the ID, then each field in the order of kRecordFields.
inline constexpr int kListedId = 1;
inline constexpr int kListedFirstField = 2;
// RecordRows: the row, the kind of the ID, the ID, then each field.
inline constexpr int kRowsRow = 1;
inline constexpr int kRowsIdKind = 2;
inline constexpr int kRowsId = 3;
inline constexpr int kRowsFirstField = 4;

// Whether every field from the position of the first one on is stored as text.
inline bool FieldsAreText(RowView& row, int firstField)
{
    for (int f = 0; f < int(kRecordFieldCount); ++f)
        if (!row.IsText(firstField + f))
            return false;
    return true;
}

// Whether an ID is written as a whole number the program could have chosen.
inline bool IsWholeNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,18}$"));
    return number.match(text).hasMatch();
}

// What a walk meets when a field holds a value that is not text.
inline StoreStatus NotText()
{
    return StoreStatus::Failure(StoreStatus::Kind::TypeMismatch,
                                QStringLiteral("a record holds a value that is not text"));
}

} // namespace kv
