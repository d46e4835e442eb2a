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

sqlite3_stmt* StoreConnection::State::PrepareBound(const Statement& statement)
{
    sqlite3_stmt* prepared = Prepare(statement.text);
    if (!prepared)
        return nullptr;
    // The values go in as text, copied by the engine; there must be one for each
    // placeholder.
    const int placeholders = sqlite3_bind_parameter_count(prepared);
    if (placeholders != int(statement.values.size())) {
        sqlite3_finalize(prepared);
        status = StoreStatus::Failure(StoreStatus::Kind::Failed,
                                      QStringLiteral("%1 values for %2 placeholders")
                                          .arg(statement.values.size())
                                          .arg(placeholders));
        return nullptr;
    }
    for (qsizetype k = 0; k < statement.values.size(); ++k) {
        const QByteArray value = statement.values[k].toUtf8();
        sqlite3_bind_text(prepared, int(k + 1), value.constData(), int(value.size()),
                          SQLITE_TRANSIENT);
    }
    return prepared;
}

sqlite3_stmt* StoreConnection::State::PrepareQuery(const Statement& statement)
{
    if (NotOpen() || NoStatement(statement))
        return nullptr;
    sqlite3_stmt* prepared = PrepareBound(statement);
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
