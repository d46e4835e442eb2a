// StoreConnection's streaming walk: a query's rows handed to a visitor one at a time, each
// value read in place, with a small page cache while it runs.
#include "store/engine/ConnectionState.h"

#include "store/engine/Engine.h"

#include "store/engine/Sqlite.h"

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
    const ValueKind kind = ValueKind(kinds_[std::size_t(position - 1)]);
    const int type = sqlite3_column_type(static_cast<sqlite3_stmt*>(statement_), position - 1);
    // Only whether the value is text or missing matters here, not the value itself.
    const Cell cell = type == SQLITE_TEXT   ? Cell(QString())
                      : type == SQLITE_NULL ? Cell(std::monostate{})
                                            : Cell(qint64(0));
    return IsTextKind(kind, cell);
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
    text = FormatCell(ValueKind(kinds_[std::size_t(c)]), ColumnCell(statement, c)).toUtf8();
    return text;
}

} // namespace kv
