/*
 * Examines an open SQLite store and returns findings, each classed as unsafe or old damage,
 * together with the login users it found. Judge runs four passes in fixed order: the integrity
 * check, a read of sqlite_master into schema_, the reading of users from the management table with
 * a row count of each user's own table, and a shape pass that needs both earlier results. Table
 * names are compared after folding only ASCII capitals, so users "Ab" and "AB" map to one record
 * table. A failure to read is recorded as a finding, and the remaining passes still run.
 */
#include "store/StoreVerdict.h"

#include "store/FieldsTable.h"
#include "store/Sealing.h"
#include "store/engine/Engine.h"

#include <QMap>

#include <algorithm>

#include "store/engine/Sqlite.h"

namespace kv {
namespace {

using Class = StoreFinding::Class;

QString ColumnText(sqlite3_stmt* statement, int column)
{
    // Reads the byte count as well, so text containing NUL bytes is kept whole.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

// Table names compare as the engine resolves them: letter case ignored for A to Z only.
QString FoldedName(const QString& name)
{
    // "Notes_É" folds to "notes_É": characters outside A to Z are left untouched.
    QString folded = name;
    for (QChar& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return folded;
}

QString Named(const QString& name)
{
    // Used only inside finding texts; statements quote identifiers through
    // engine::QuotedIdentifier.
    return u'"' + name + u'"';
}

struct SchemaEntry
{
    QString type;
    QString name;
    QString table; // the table a trigger or an index belongs to
    QString sql;
};

// Every row of a statement's first columns, or false with the engine's message.
bool Rows(sqlite3* db, const QByteArray& sql, int columns, QList<QStringList>* rows, QString* error)
{
    // Rows are appended to whatever the list already holds; a failed prepare leaves rc other than
    // SQLITE_DONE, so it reports the engine's message like a failed step.
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            QStringList row;
            for (int column = 0; column < columns; ++column)
                row << ColumnText(statement, column);
            rows->append(row);
        }
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE)
        *error = engine::Message(db);
    return rc == SQLITE_DONE;
}

// A plain table: not virtual (a virtual table is code of a module, not rows in the file).
bool PlainTable(const SchemaEntry& entry)
{
    // simplified() collapses whitespace, so "CREATE   VIRTUAL" or "create virtual" with a leading
    // newline still counts as virtual.
    return entry.type == QLatin1String("table") &&
           !entry.sql.simplified().startsWith(QLatin1String("CREATE VIRTUAL"), Qt::CaseInsensitive);
}

class Verdict
{
public:
    explicit Verdict(sqlite3* db) : db_(db) {}

    QList<StoreFinding> Judge(QList<StoreReport::User>* users)
    {
        // Order matters: Users needs schema_ from Schema, and Shapes needs both schema_ and the
        // users list.
        Integrity();
        Schema();
        Users(users);
        Shapes(*users);
        return findings_;
    }

private:
    void Add(Class kind, const QString& text) { findings_.append({kind, text}); }

    void Integrity()
    {
        QList<QStringList> lines;
        QString error;
        // A clean store yields a single row reading "ok"; every other row names one problem.
        if (!Rows(db_, "PRAGMA integrity_check", 1, &lines, &error)) {
            Add(Class::Unsafe, QStringLiteral("the integrity check cannot run: ") + error);
            return;
        }
        for (const QStringList& line : lines)
            if (line.first() != QLatin1String("ok"))
                Add(Class::Unsafe, QStringLiteral("integrity: ") + line.first());
    }

    void Schema()
    {
        QList<QStringList> rows;
        QString error;
        // On failure schema_ stays empty, and the later passes run against that empty schema.
        if (!Rows(db_, "SELECT type, name, tbl_name, sql FROM sqlite_master", 4, &rows, &error))
            Add(Class::Unsafe, QStringLiteral("the schema cannot be read: ") + error);
        for (const QStringList& row : rows)
            schema_.append({row[0], row[1], row[2], row[3]});
    }

    void Users(QList<StoreReport::User>* users)
    {
        const QString management = QStringLiteral("management");
        bool found = false;
        for (const SchemaEntry& entry : schema_) {
            // Any schema entry of any type whose folded name is management counts as the table of
            // login users.
            if (FoldedName(entry.name) != management)
                continue;
            found = true;
            if (!PlainTable(entry))
                Add(Class::Unsafe,
                    QStringLiteral("the table of login users is a %1, not a plain table")
                        .arg(entry.type == QLatin1String("table") ? QStringLiteral("virtual table")
                                                                  : entry.type));
        }
        QList<QStringList> rows;
        QString error;
        // error stays empty when no such entry exists, so the finding then carries no engine
        // message.
        if (!found || !Rows(db_, "SELECT username, password1 FROM management", 2, &rows, &error)) {
            Add(Class::Unsafe, QStringLiteral("no table of login users") +
                                   (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
            return;
        }
        for (const QStringList& row : rows) {
            // records stays -1 unless the count below succeeds; each user's record table has the
            // user's own name.
            StoreReport::User user{row.first(), -1, sealing::IsKeyText(row.at(1))};
            const QByteArray sql =
                ("SELECT count(*) FROM " + engine::QuotedIdentifier(user.name)).toUtf8();
            QList<QStringList> count;
            if (Rows(db_, sql, 1, &count, &error) && !count.isEmpty())
                user.records = count.first().first().toLongLong();
            users->append(user);
        }
    }

    void Shapes(const QList<StoreReport::User>& users)
    {
        const QString management = QStringLiteral("management");
        // QMap orders groups by folded name, so group findings follow that order rather than store
        // order.
        QMap<QString, QStringList> usersByTable; // folded table name -> users, in store order
        for (const StoreReport::User& user : users)
            usersByTable[FoldedName(user.name)] << user.name;
        auto ownersText = [&](const QString& table) {
            QStringList named;
            for (const QString& user : usersByTable.value(FoldedName(table)))
                named << Named(user);
            return named.join(QStringLiteral(", "));
        };

        for (auto group = usersByTable.cbegin(); group != usersByTable.cend(); ++group) {
            // Two users whose names fold alike, such as "Ab" and "AB", resolve to one table.
            if (group.value().size() > 1)
                Add(Class::Unsafe,
                    QStringLiteral("users %1 share one record table").arg(ownersText(group.key())));
            // A user named management in any letter case would keep records in the login table
            // itself.
            if (group.key() == management)
                Add(Class::Unsafe, QStringLiteral("user %1: its record table is the table of "
                                                  "login users")
                                       .arg(ownersText(group.key())));
        }

        QMap<QString, QString> recordTables; // folded name -> name, of the users' tables
        for (const SchemaEntry& entry : schema_) {
            const QString folded = FoldedName(entry.name);
            const bool owned = usersByTable.contains(folded);
            // Every trigger is unsafe; its owners are looked up by the table it is attached to,
            // not by its own name.
            if (entry.type == QLatin1String("trigger")) {
                const QString owners = ownersText(entry.table);
                Add(Class::Unsafe,
                    owners.isEmpty()
                        ? QStringLiteral("trigger %1 on table %2 (a store has no triggers)")
                              .arg(Named(entry.name), Named(entry.table))
                        : QStringLiteral("user %1: trigger %2 on the record table")
                              .arg(owners, Named(entry.name)));
            } else if (entry.type == QLatin1String("view")) {
                Add(Class::Unsafe,
                    owned
                        ? QStringLiteral("user %1: the record table is a view %2")
                              .arg(ownersText(entry.name), Named(entry.name))
                        : QStringLiteral("view %1 (a store has no views)").arg(Named(entry.name)));
            } else if (entry.type == QLatin1String("table") && !owned &&
                       IsFieldsTableName(entry.name)) {
                FieldsTableShape(entry);
            } else if (entry.type == QLatin1String("table") && folded != management &&
                       !folded.startsWith(QLatin1String("sqlite_"))) {
                if (!owned)
                    Add(Class::OldDamage, QStringLiteral("record table %1 belongs to no user")
                                              .arg(Named(entry.name)));
                else if (!PlainTable(entry))
                    Add(Class::Unsafe, QStringLiteral("user %1: the record table is a virtual "
                                                      "table")
                                           .arg(ownersText(entry.name)));
                else
                    recordTables.insert(folded, entry.name);
            }
        }

        // Any schema entry with the folded name counts as present, so a user whose name matches
        // only a view or index is not reported here.
        for (auto group = usersByTable.cbegin(); group != usersByTable.cend(); ++group) {
            const bool inSchema =
                std::any_of(schema_.cbegin(), schema_.cend(), [&](const SchemaEntry& entry) {
                    return FoldedName(entry.name) == group.key();
                });
            if (!inSchema)
                for (const QString& user : group.value())
                    Add(Class::OldDamage,
                        QStringLiteral("user %1 has no record table").arg(Named(user)));
        }

        // Only plain, owned record tables reach this check; each ID appearing more than once gives
        // one finding with its count.
        for (const QString& table : recordTables) {
            const QByteArray sql = ("SELECT ID, count(*) FROM " + engine::QuotedIdentifier(table) +
                                    " GROUP BY ID HAVING count(*) > 1")
                                       .toUtf8();
            QList<QStringList> rows;
            QString error;
            if (!Rows(db_, sql, 2, &rows, &error)) {
                Add(Class::Unsafe, QStringLiteral("user %1: the record table cannot be read: %2")
                                       .arg(ownersText(table), error));
                continue;
            }
            for (const QStringList& row : rows)
                Add(Class::OldDamage,
                    QStringLiteral("user %1: the record table holds ID %2 %3 times")
                        .arg(ownersText(table), row[0], row[1]));
        }
    }

    // The table beside the described ones: a plain table with the columns the program
    // gives it. Another shape is no danger (the program then keeps no identities), but it
    // is said.
    void FieldsTableShape(const SchemaEntry& entry)
    {
        // Only column names, column 1 of table_info, are compared, in order; if table_info cannot
        // be read the list stays empty and the table is reported.
        if (!PlainTable(entry)) {
            Add(Class::Unsafe,
                QStringLiteral("table %1 is a virtual table").arg(Named(entry.name)));
            return;
        }
        QList<QStringList> columns;
        QString error;
        const QByteArray sql =
            ("PRAGMA table_info(" + engine::QuotedIdentifier(entry.name) + ")").toUtf8();
        QStringList names;
        if (Rows(db_, sql, 2, &columns, &error))
            for (const QStringList& column : columns)
                names << column.at(1);
        if (names != FieldsTableColumns())
            Add(Class::OldDamage,
                QStringLiteral("table %1 is not the one Keyvora keeps identities in; none are kept")
                    .arg(Named(entry.name)));
    }

    sqlite3* db_;
    QList<SchemaEntry> schema_;
    QList<StoreFinding> findings_;
};

} // namespace

QList<StoreFinding> JudgeStore(sqlite3* db, QList<StoreReport::User>* users)
{
    // A fresh Verdict per call, so findings and schema never carry over between stores.
    return Verdict(db).Judge(users);
}

bool AnyUnsafe(const QList<StoreFinding>& findings)
{
    // True as soon as one finding is unsafe; an empty list gives false.
    return std::any_of(findings.cbegin(), findings.cend(), [](const StoreFinding& finding) {
        return finding.kind == StoreFinding::Class::Unsafe;
    });
}

QString ClassName(StoreFinding::Class kind)
{
    // Every class other than Unsafe is named "old damage".
    return kind == StoreFinding::Class::Unsafe ? QStringLiteral("unsafe")
                                               : QStringLiteral("old damage");
}

} // namespace kv
