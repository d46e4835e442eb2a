// StoreConnection's streaming walk: a query's rows handed to a visitor one at a time, each
// value read in place, with a small page cache while it runs.
#include "store/engine/ConnectionState.h"
#include "store/engine/Engine.h"

#include "store/engine/Sqlite.h"

#include <charconv>
#include <cstring>

namespace kv {

using valueformat::Cell;
using valueformat::FormatCell;
using valueformat::IsTextKind;
using ValueKind = valueformat::Kind;
using valueformat::KindOfDeclaredType;

Cell ColumnCell(sqlite3_stmt* statement, int c)
{
    switch (sqlite3_column_type(statement, c)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(statement, c));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, c);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                 sqlite3_column_bytes(statement, c));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, c)),
                          sqlite3_column_bytes(statement, c));
    default:
        return std::monostate{};
    }
}

bool StoreConnection::Walk(const Statement& statement, const std::function<bool(RowView&)>& visit)
{
    sqlite3_stmt* prepared = d->PrepareQuery(statement);
    if (!prepared)
        return false;
    RowView row;
    row.statement_ = prepared;
    const int columns = sqlite3_column_count(prepared);
    row.formatted_.resize(std::size_t(columns));
    for (int c = 0; c < columns; ++c)
        row.kinds_.push_back(int(KindOfDeclaredType(sqlite3_column_decltype(prepared, c))));
    // A walk passes over every page once: it keeps only a small page cache, so that a
    // large table is not cached beside what the visitor keeps of it.
    engine::SetPageCache(d->db, engine::kWalkPageCacheKiB);
    d->StartDeadline();
    int rc;
    bool stopped = false;
    while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
        if (!visit(row)) {
            stopped = true;
            break;
        }
    }
    sqlite3_finalize(prepared);
    engine::SetPageCache(d->db, engine::kPageCacheKiB);
    if (!stopped && rc != SQLITE_DONE) {
        d->Fail(rc);
        return false;
    }
    d->status = StoreStatus::Success();
    return true;
}

int RowView::Columns() const
{
    return int(kinds_.size());
}

bool RowView::IsText(int position) const
{
    if (position < 1 || position > Columns())
        return false;
    // As IsTextKind decides, without making the value: a column declared text reads as
    // text whatever it holds, one without a declared type when it holds text or nothing.
    const ValueKind kind = ValueKind(kinds_[std::size_t(position - 1)]);
    if (kind == ValueKind::Text)
        return true;
    if (kind != ValueKind::Undeclared)
        return false;
    const int type = sqlite3_column_type(static_cast<sqlite3_stmt*>(statement_), position - 1);
    return type == SQLITE_TEXT || type == SQLITE_NULL;
}

qint64 RowView::Int64(int position) const
{
    return sqlite3_column_int64(static_cast<sqlite3_stmt*>(statement_), position - 1);
}

QByteArrayView RowView::Bytes(int position) const
{
    auto* statement = static_cast<sqlite3_stmt*>(statement_);
    const char* bytes = static_cast<const char*>(sqlite3_column_blob(statement, position - 1));
    return bytes ? QByteArrayView(bytes, sqlite3_column_bytes(statement, position - 1))
                 : QByteArrayView();
}

QByteArrayView RowView::Utf8(int position)
{
    if (position < 1 || position > Columns())
        return {};
    auto* statement = static_cast<sqlite3_stmt*>(statement_);
    const int c = position - 1;
    // A text value stays as stored, whatever the column says.
    if (sqlite3_column_type(statement, c) == SQLITE_TEXT)
        return QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                              sqlite3_column_bytes(statement, c));
    QByteArray& text = formatted_[std::size_t(c)];
    const ValueKind kind = ValueKind(kinds_[std::size_t(c)]);
    // A whole number where FormatCell writes it in decimal (the IDs of a walk): written in
    // place into the buffer the last row's used, with nothing allocated a row.
    if (sqlite3_column_type(statement, c) == SQLITE_INTEGER && kind != ValueKind::Boolean &&
        kind != ValueKind::Single && kind != ValueKind::Double) {
        char digits[24];
        const char* end =
            std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(statement, c)).ptr;
        text.resize(end - digits);
        std::memcpy(text.data(), digits, std::size_t(end - digits));
        return text;
    }
    text = FormatCell(kind, ColumnCell(statement, c)).toUtf8();
    return text;
}

} // namespace kv
