#pragma once

// The statements that name a record's columns, built from kRecordFields; every value is
// bound. The rest of the catalogue is store/engine/Statements.h.

#include "store/Record.h"
#include "store/engine/Statements.h"

namespace kv::statements {

// ID,用户名,口令,备注: every column of a record table.
QString RecordColumns();
// CREATE TABLE [table] (ID INT ,用户名 TEXT , 口令 TEXT , 备注 NOTE)
QString RecordTableCreate(const QString& table);
// One record with its ID and its texts as given (already sealed for a sealed user).
Statement RecordInsert(const QString& table, const Record& record);
// The texts of the record in one row (already sealed for a sealed user); its ID stays.
Statement RecordUpdateRow(const QString& table, qint64 row, const Record& texts);

// For the bulk paths, which bind each row's values in turn:
// ID, then each field's text.
QString RecordInsertParameters(const QString& table);
// Each field's text, then the row.
QString RecordTextsUpdateParameters(const QString& table);
// The row, then each field's text; the ID comes back from the IDs RecordsTakeOut kept.
QString RecordPutBackParameters(const QString& table);

} // namespace kv::statements
