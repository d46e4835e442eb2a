/*
 * Creates an empty store and checks an existing one without writing to it. CheckStore opens the
 * store through the engine, runs SQLite's integrity check, reads the login users from the
 * management table and counts each user's rows in the table named after that user. It then hands
 * the users to ForeignShapes, which reads sqlite_master and each owned record table. Every finding
 * lands as text in the report's problems. intact ends false when the integrity check fails, when
 * the user table cannot be read, or when anything foreign turns up. Once the open succeeds, no
 * path returns before the handle is closed.
 */
#include "store/Provision.h"

#include "store/Engine.h"
#include "store/Sealing.h"

#include <QMap>

#include <sqlite3.h>

namespace kv {
namespace {

// A NULL column gives a null pointer and a byte count of 0, so it reads as an empty string.
QString ColumnText(sqlite3_stmt* statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// Makes a user name usable as an SQL identifier: each double quote is doubled and the whole name
// is wrapped, so a"b becomes "a""b" and cannot end the identifier early.
QString QuotedIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// Table names compare as the engine resolves them: letter case ignored for A to Z only.
QString FoldedName(const QString& name)
{
    QString folded = name;
    // Only ASCII letters shift, so "Bob" and "BOB" both become "bob" while "Ä" stays as it is.
    for (QChar& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return folded;
}

// Quotes a name for messages only: inner quotes are not doubled, so its result is not fit for SQL.
QString Named(const QString& name)
{
    return u'"' + name + u'"';
}

// One row of sqlite_master as Schema reads it.
struct SchemaEntry
{
    QString type;
    QString name;
    QString table; // the table a trigger or an index belongs to
};

QList<SchemaEntry> Schema(sqlite3* db, QStringList& problems)
{
    QList<SchemaEntry> entries;
    sqlite3_stmt* statement = nullptr;
    // When the statement cannot be prepared, the engine's message becomes a problem and the list
    // stays empty.
    if (sqlite3_prepare_v2(db, "SELECT type, name, tbl_name FROM sqlite_master", -1, &statement,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            entries.append(
                {ColumnText(statement, 0), ColumnText(statement, 1), ColumnText(statement, 2)});
    } else {
        problems << QString::fromUtf8(sqlite3_errmsg(db));
    }
    // sqlite3_finalize does nothing on a null statement, so it also runs on the failure path.
    sqlite3_finalize(statement);
    return entries;
}

// What the program never makes, found in the schema and among the login users: triggers
// (one could copy a user's new records into another user's table), views in place of
// record tables, record tables of no user, users who reach one table through letter
// case, and record tables holding one ID twice. Each names the user and the kind.
QStringList ForeignShapes(sqlite3* db, const QList<StoreReport::User>& users)
{
    QStringList problems;
    const QList<SchemaEntry> schema = Schema(db, problems);
    const QString management = QStringLiteral("management");

    QMap<QString, QStringList> usersByTable; // folded table name -> users, in store order
    // Users whose names differ only in A to Z case, such as "Bob" and "bob", land under one key
    // with both names, which the loop below reports as sharing a table.
    for (const StoreReport::User& user : users)
        usersByTable[FoldedName(user.name)] << user.name;
    // Gives the quoted, comma-joined owners of a table, such as "Bob", "bob". It is empty when no
    // user owns the table, which the trigger message uses to tell owned tables apart.
    auto ownersText = [&](const QString& table) {
        QStringList named;
        for (const QString& user : usersByTable.value(FoldedName(table)))
            named << Named(user);
        return named.join(QStringLiteral(", "));
    };

    // QMap walks its keys in sorted order, so these messages come sorted by folded name.
    for (auto group = usersByTable.cbegin(); group != usersByTable.cend(); ++group) {
        if (group.value().size() > 1)
            problems
                << QStringLiteral("users %1 share one record table").arg(ownersText(group.key()));
        // A user whose name folds to "management" would read and write the login users' table as
        // its records.
        if (group.key() == management)
            problems << QStringLiteral("user %1: its record table is the table of login users")
                            .arg(ownersText(group.key()));
    }

    QStringList recordTables;
    for (const SchemaEntry& entry : schema) {
        const QString folded = FoldedName(entry.name);
        const bool owned = usersByTable.contains(folded);
        // Every trigger is reported, owned table or not; the message names the owners when there
        // are any.
        if (entry.type == QLatin1String("trigger")) {
            const QString owners = ownersText(entry.table);
            problems << (owners.isEmpty()
                             ? QStringLiteral("trigger %1 on table %2 (a store has no triggers)")
                                   .arg(Named(entry.name), Named(entry.table))
                             : QStringLiteral("user %1: trigger %2 on the record table")
                                   .arg(owners, Named(entry.name)));
        } else if (entry.type == QLatin1String("view")) {
            problems
                << (owned
                        ? QStringLiteral("user %1: the record table is a view %2")
                              .arg(ownersText(entry.name), Named(entry.name))
                        : QStringLiteral("view %1 (a store has no views)").arg(Named(entry.name)));
        } else if (entry.type == QLatin1String("table") && folded != management &&
                   !folded.startsWith(QLatin1String("sqlite_"))) {
            // Tables reach this point only when they are neither the login table nor one of
            // SQLite's internal sqlite_ tables. Indexes match no branch and are not reported.
            if (owned)
                recordTables << entry.name;
            else
                problems
                    << QStringLiteral("record table %1 belongs to no user").arg(Named(entry.name));
        }
    }

    // Groups each owned table by ID; HAVING keeps only IDs held more than once, giving one problem
    // per such ID with its count, such as ID 7 held 3 times.
    for (const QString& table : recordTables) {
        const QByteArray sql = ("SELECT ID, count(*) FROM " + QuotedIdentifier(table) +
                                " GROUP BY ID HAVING count(*) > 1")
                                   .toUtf8();
        sqlite3_stmt* statement = nullptr;
        // A table the query cannot read, for example one without an ID column, becomes a problem,
        // and the remaining tables are still checked.
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr) !=
            SQLITE_OK) {
            problems << QStringLiteral("user %1: the record table cannot be read: %2")
                            .arg(ownersText(table), QString::fromUtf8(sqlite3_errmsg(db)));
        } else {
            while (sqlite3_step(statement) == SQLITE_ROW)
                problems << QStringLiteral("user %1: the record table holds ID %2 %3 times")
                                .arg(ownersText(table), ColumnText(statement, 0))
                                .arg(sqlite3_column_int64(statement, 1));
        }
        sqlite3_finalize(statement);
    }
    return problems;
}

} // namespace

QStringList EmptyStoreSchema()
{
    // SQLite's NOCASE folds only A to Z, the same folding FoldedName copies for table names.
    return {QStringLiteral("CREATE TABLE management (username TEXT COLLATE NOCASE, "
                           "password1 TEXT, password2 TEXT)")};
}

bool CreateEmptyStore(const QString& path, const QString& password, QString* error)
{
    return engine::CreateNew(path, password, EmptyStoreSchema(), error);
}

StoreReport CheckStore(const QString& path, const QString& password)
{
    StoreReport report;
    QString reason;
    sqlite3* db = engine::OpenExisting(path, password, &reason);
    // On failure the engine's reason is the only problem, and opened stays false.
    if (!db) {
        report.problems << reason;
        return report;
    }
    report.opened = true;

    sqlite3_stmt* statement = nullptr;
    // integrity_check yields a single "ok" row when it finds nothing, and otherwise one row per
    // problem.
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const QString line = ColumnText(statement, 0);
            if (line != QLatin1String("ok"))
                report.problems << line;
        }
        // The store is intact only when stepping reached SQLITE_DONE and no line other than "ok"
        // came back.
        report.intact = rc == SQLITE_DONE && report.problems.isEmpty();
        if (rc != SQLITE_DONE)
            report.problems << QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        report.problems << QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);

    statement = nullptr;
    // password1 is read only to ask IsKeyText whether it is a key text, which sets sealed; the
    // value itself is not stored in the report.
    if (sqlite3_prepare_v2(db, "SELECT username,password1 FROM management", -1, &statement,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW)
            report.users.append(
                {ColumnText(statement, 0), -1, sealing::IsKeyText(ColumnText(statement, 1))});
    } else {
        // With the user table unreadable, users stays empty, so no counts follow and ForeignShapes
        // sees no owners.
        report.intact = false;
        report.problems << QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);

    for (StoreReport::User& user : report.users) {
        const QByteArray sql = ("SELECT count(*) FROM " + QuotedIdentifier(user.name)).toUtf8();
        statement = nullptr;
        // A user without a table fails at prepare, so records keeps its -1.
        if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            user.records = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    // Runs even after a failed integrity check, so its findings add to those problems.
    if (const QStringList foreign = ForeignShapes(db, report.users); !foreign.isEmpty()) {
        report.problems << foreign;
        report.intact = false;
    }
    engine::CloseHandle(db);
    return report;
}

} // namespace kv
