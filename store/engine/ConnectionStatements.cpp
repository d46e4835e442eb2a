// How StoreConnection prepares a statement: rewritten into the engine's dialect (its
// identifier quotes, its text types), then refused unless it is exactly one statement;
// a query must also only read and have columns.
#include "store/engine/ConnectionState.h"

#include "store/engine/StatementDialect.h"

#include "store/engine/Sqlite.h"

namespace kv {

sqlite3_stmt* StoreConnection::State::Prepare(const QString& statement)
{
    const QByteArray sql =
        dialect::MapLongTextTypes(StoreConnection::PrepareStatement(statement, quote)).toUtf8();
    const char* tail = nullptr;
    sqlite3_stmt* prepared = nullptr;
    StartDeadline();
    const int prepareRc =
        sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &prepared, &tail);
    if (prepareRc != SQLITE_OK || !prepared) {
        if (prepareRc != SQLITE_OK)
            Fail(prepareRc);
        else
            status =
                StoreStatus::Failure(StoreStatus::Kind::Failed, QStringLiteral("empty statement"));
        return nullptr;
    }
    const char* end = sql.constData() + sql.size();
    while (tail && tail < end) {
        sqlite3_stmt* more = nullptr;
        const char* next = nullptr;
        const int rc = sqlite3_prepare_v2(db, tail, int(end - tail), &more, &next);
        if (more || rc != SQLITE_OK) {
            sqlite3_finalize(more);
            sqlite3_finalize(prepared);
            status = StoreStatus::Failure(StoreStatus::Kind::Failed,
                                          QStringLiteral("more than one statement"));
            return nullptr;
        }
        if (next == tail)
            break;
        tail = next;
    }
    return prepared;
}

sqlite3_stmt* StoreConnection::State::PrepareQuery(const QString& statement)
{
    if (NotOpen() || NoStatement(statement))
        return nullptr;
    sqlite3_stmt* prepared = Prepare(statement);
    if (!prepared)
        return nullptr;
    // A query only reads: a statement that would change the store is not run here.
    if (!sqlite3_stmt_readonly(prepared) || sqlite3_column_count(prepared) == 0) {
        sqlite3_finalize(prepared);
        status = StoreStatus::Failure(StoreStatus::Kind::Failed, QStringLiteral("not a query"));
        return nullptr;
    }
    return prepared;
}

} // namespace kv
