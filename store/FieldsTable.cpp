/*
 * Keeps, in one extra SQLite table, a per-record identity, times, a checksum and an optional extra
 * blob for one named login user, through the connection the object was given. Every public call
 * first resolves the owner's number through Owner, which caches it; readers pass false and so
 * never create the table or an owner row, while writers pass true. Record rows are found by KeyOf
 * and taken only when their stored checksum matches the record as the caller gives it, so a row
 * left by a reused ID reads as no row.
 */
#include "store/FieldsTable.h"

#include "store/FieldsRows.h"
#include "store/SecretKey.h"
#include "store/engine/StoreConnection.h"

#include <QHash>

#include <sodium.h>

namespace kv {

using namespace fieldsrows;

namespace {

using Kind = StoreStatus::Kind;

// The identities of `count` new records, drawn from the system's random source in one go
// (one call per record would cost more than the rest of its row).
QByteArray NewUids(qsizetype count)
{
    // 16 bytes per record, filled by one libsodium call; Insert slices them out in order.
    QByteArray uids(count * 16, '\0');
    randombytes_buf(uids.data(), std::size_t(uids.size()));
    return uids;
}

// One record row's values as the inserts bind them.
struct RowValues
{
    // Held as bytes because the batched insert binds views; the vector keeps them alive until the
    // statement has run.
    QByteArray k, uid, made, changed, sum, more;
};

} // namespace

QStringList FieldsTableColumns()
{
    return {"k", "uid", "made", "changed", "sum", "more"};
}

bool IsFieldsTableName(const QString& name)
{
    if (name.size() != kTable.size())
        return false;
    // Folds only ASCII A to Z to lower case before comparing with the lower-case kTable, so
    // "KEYVORA_Fields" matches while a name differing in any other character does not.
    for (qsizetype i = 0; i < name.size(); ++i) {
        QChar c = name[i];
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
        if (c != kTable[i])
            return false;
    }
    return true;
}

FieldsTable::FieldsTable(StoreConnection& connection, const QString& owner)
    : connection_(connection), owner_(owner)
{
}

StoreStatus FieldsTable::Usable()
{
    {
        // Every row of management is checked; the first login user with the table's name makes the
        // store unusable.
        const ScopedResult users(
            connection_, connection_.Query(QStringLiteral("select username from management")));
        if (!connection_.LastStatus().ok())
            return connection_.LastStatus();
        for (; !connection_.AtEnd(users); connection_.MoveNext(users))
            if (IsFieldsTableName(connection_.ReadText(users, 1)))
                return StoreStatus::Failure(
                    Kind::Failed, QStringLiteral("a login user is named %1, the name of the table "
                                                 "that keeps identities and further fields")
                                      .arg(kTable));
    }
    // A table of that name that lacks a column of ours is not ours.
    const StoreOutcome<bool> exists = Exists();
    if (!exists.ok())
        return exists.status;
    if (*exists) {
        // limit 0 reads no rows: only whether the statement can be prepared over all six columns
        // counts, and a missing column makes it fail.
        const ScopedResult probe(
            connection_,
            connection_.Query(QStringLiteral("select ") + FieldsTableColumns().join(u',') +
                              QStringLiteral(" from ") + kTable + QStringLiteral(" limit 0")));
        if (!connection_.LastStatus().ok())
            return StoreStatus::Failure(Kind::Failed,
                                        QStringLiteral("the store holds a table named %1 that is "
                                                       "not Keyvora's own")
                                            .arg(kTable));
    }
    return StoreStatus::Success();
}

StoreOutcome<qint64> FieldsTable::Owner(bool make)
{
    // Only a nonzero number is cached, so a 0 from a read-only lookup does not stop a later
    // Owner(true) from creating the owner.
    if (ownerNumber_ != 0)
        return ownerNumber_;
    StoreOutcome<qint64> found = FindOwner(make);
    if (found.ok())
        ownerNumber_ = *found;
    return found;
}

StoreOutcome<bool> FieldsTable::Exists()
{
    const ScopedResult table(
        connection_, connection_.Query(QStringLiteral("select count(*) from sqlite_master "
                                                      "where type='table' and lower(name)='") +
                                       kTable + u'\''));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    // The count comes back as text; anything but "0" means a table whose lower-cased name equals
    // kTable exists.
    return connection_.ReadText(table, 1) != QLatin1String("0");
}

StoreOutcome<qint64> FieldsTable::FindOwner(bool make)
{
    if (make) {
        // IF NOT EXISTS makes this harmless when the table is already there.
        if (!connection_.Execute(CreateStatement()))
            return connection_.LastStatus();
    } else {
        // No table yet: no owner either (and nothing is made while only reading).
        const StoreOutcome<bool> exists = Exists();
        if (!exists.ok())
            return exists.status;
        if (!*exists)
            return qint64(0);
    }
    // At most two passes: look the owner up, insert the row if it is missing, then look again to
    // read the number the insert chose.
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            // Owner rows are slot 0 rows, with keys between -kSlots and 0, matched on the exact
            // name bound as a parameter; the number is the key negated.
            const ScopedResult found(
                connection_,
                connection_.Query({QStringLiteral("select -k from ") + kTable +
                                       QStringLiteral(" where k<0 and k>") +
                                       QString::number(-kSlots) + QStringLiteral(" and more=?"),
                                   {owner_}}));
            if (!connection_.LastStatus().ok())
                return connection_.LastStatus();
            if (!connection_.AtEnd(found))
                return connection_.ReadText(found, 1).toLongLong();
        }
        if (!make)
            return qint64(0);
        // The new owner takes one below the lowest owner key. With no owners yet, coalesce gives
        // 0, so the row gets -1, which is number 1. With owners at -1 and -2, the next row gets
        // -3, which is number 3.
        if (!connection_.Execute(
                {QStringLiteral("insert into ") + kTable +
                     QStringLiteral("(k,more) select coalesce(min(k),0)-1,? from ") + kTable +
                     QStringLiteral(" where k<0 and k>") + QString::number(-kSlots),
                 {owner_}}))
            return connection_.LastStatus();
    }
    // Reached only when the inserted row could not be read back.
    return StoreStatus::Failure(Kind::Failed, QStringLiteral("no number for the login user"));
}

StoreStatus FieldsTable::Insert(qint64 owner, const QList<Record>& stored, bool givenLater,
                                const QList<QByteArray>& more)
{
    if (owner >= kOwners)
        return StoreStatus::Success(); // more login users than keys have room for: none kept
    const qint64 now = Now();
    const QByteArray uids = NewUids(stored.size());
    std::vector<RowValues> rows;
    rows.reserve(std::size_t(stored.size()));
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const Record& record = stored[i];
        // A record whose ID gives no key is skipped without using up an identity.
        const std::optional<qint64> k = KeyOf(owner, record.id);
        if (!k)
            continue;
        // The identity is sliced by the count of rows kept so far, not by i. If the second of
        // three records is skipped, the third takes bytes 16 to 31. A record given later gets made
        // 0 and changed now; a new one gets made now and changed 0. `more` is matched by i and is
        // empty past its end.
        rows.push_back({QByteArray::number(*k), uids.mid(qsizetype(rows.size()) * 16, 16),
                        QByteArray::number(givenLater ? 0 : now),
                        QByteArray::number(givenLater ? now : 0),
                        QByteArray::number(Checksum(owner_, record)), more.value(i)});
    }
    if (rows.empty())
        return StoreStatus::Success();
    // insert or replace: an existing row under the same key, such as one left by a reused ID, is
    // overwritten with the fresh identity.
    if (!connection_.ExecuteForEachUtf8(
            QStringLiteral("insert or replace into ") + kTable +
                QStringLiteral("(k,uid,made,changed,sum,more) values(?,CAST(? AS BLOB),?,?,?,"
                               "CAST(nullif(?,'') AS BLOB))"),
            qsizetype(rows.size()), [&rows](qsizetype i, QList<QByteArrayView>& values) {
                const RowValues& row = rows[std::size_t(i)];
                values << row.k << row.uid << row.made << row.changed << row.sum << row.more;
            }))
        return connection_.LastStatus();
    return StoreStatus::Success();
}

StoreStatus FieldsTable::Added(const QList<Record>& stored, const QList<QByteArray>& more)
{
    const StoreOutcome<qint64> owner = Owner(true);
    if (!owner.ok())
        return owner.status;
    return Insert(*owner, stored, false, more);
}

StoreStatus FieldsTable::Changed(const Record& before, const Record& after)
{
    const StoreOutcome<qint64> owner = Owner(true);
    if (!owner.ok())
        return owner.status;
    const std::optional<qint64> k = KeyOf(*owner, after.id);
    // Records without a key, and owners past kOwners, keep no row, and the change is accepted
    // without one.
    if (!k || *owner >= kOwners)
        return StoreStatus::Success();
    bool own = false;
    {
        const ScopedResult row(connection_, connection_.Query(QStringLiteral("select sum from ") +
                                                              kTable + QStringLiteral(" where k=") +
                                                              QString::number(*k)));
        if (!connection_.LastStatus().ok())
            return connection_.LastStatus();
        // The row is the record's own only when it exists and its checksum matches `before`, the
        // record as it stood.
        own = !connection_.AtEnd(row) &&
              connection_.ReadText(row, 1).toLongLong() == Checksum(owner_, before);
    }
    if (!own)
        return Insert(*owner, {after}, true);
    // The checksum moves to `after`, so later lookups by the changed record still match.
    if (!connection_.Execute(QStringLiteral("update ") + kTable + QStringLiteral(" set changed=") +
                             QString::number(Now()) + QStringLiteral(", sum=") +
                             QString::number(Checksum(owner_, after)) +
                             QStringLiteral(" where k=") + QString::number(*k)))
        return connection_.LastStatus();
    return StoreStatus::Success();
}

StoreStatus FieldsTable::Rewritten(const QList<Rewrite>& rewrites)
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    // Neither a missing owner nor one past kOwners has record rows to rewrite.
    if (*owner == 0 || *owner >= kOwners)
        return StoreStatus::Success();
    // Every row of the owner with its checksum; the ones that were their record's follow it.
    QHash<qint64, qint64> sums;
    {
        // All sums are loaded once, so each rewrite is matched in memory instead of by a query per
        // record.
        const ScopedResult rows(connection_,
                                connection_.Query(QStringLiteral("select k, sum from ") + kTable +
                                                  RecordRowsOf(*owner)));
        if (!connection_.LastStatus().ok())
            return connection_.LastStatus();
        for (; !connection_.AtEnd(rows); connection_.MoveNext(rows))
            sums.insert(connection_.ReadText(rows, 1).toLongLong(),
                        connection_.ReadText(rows, 2).toLongLong());
    }
    QList<QStringList> updates;
    for (const Rewrite& rewrite : rewrites) {
        const std::optional<qint64> k = KeyOf(*owner, rewrite.id);
        // Only rows still holding the `before` checksum follow; a missing key compares as -1. Each
        // entry is [after, k], the order of the statement's two placeholders.
        if (k && sums.value(*k, -1) == rewrite.before)
            updates.append({QString::number(rewrite.after), QString::number(*k)});
    }
    if (!updates.isEmpty() &&
        !connection_.ExecuteForEach(
            QStringLiteral("update ") + kTable + QStringLiteral(" set sum=? where k=?"),
            updates.size(), [&updates](qsizetype i, QStringList& values) { values << updates[i]; }))
        return connection_.LastStatus();
    return StoreStatus::Success();
}

StoreOutcome<QByteArray> FieldsTable::More(const Record& stored)
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    const std::optional<qint64> k = KeyOf(*owner, stored.id);
    if (*owner == 0 || !k)
        return QByteArray();
    const ScopedResult row(connection_, connection_.Query(QStringLiteral("select hex(more), sum "
                                                                         "from ") +
                                                          kTable + QStringLiteral(" where k=") +
                                                          QString::number(*k)));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    // A missing row, or one whose checksum does not fit this record, gives an empty value, as for
    // a record that keeps nothing.
    if (connection_.AtEnd(row) ||
        connection_.ReadText(row, 2).toLongLong() != Checksum(owner_, stored))
        return QByteArray();
    return QByteArray::fromHex(connection_.ReadText(row, 1).toLatin1());
}

StoreOutcome<QList<FieldsTable::KeptMore>> FieldsTable::AllMore()
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    QList<KeptMore> kept;
    if (*owner == 0)
        return kept;
    const ScopedResult rows(connection_,
                            connection_.Query(QStringLiteral("select k, sum, hex(more) "
                                                             "from ") +
                                              kTable + RecordRowsOf(*owner) +
                                              QStringLiteral(" and length(more)>0")));
    // IDs come back as k / kOwners: the rows all have k % kOwners equal to the owner, so the
    // division drops it, for example 5123 / 1024 = 5. The walk stops at an engine error, which is
    // returned below.
    for (; connection_.LastStatus().ok() && !connection_.AtEnd(rows); connection_.MoveNext(rows))
        kept.append({QString::number(connection_.ReadText(rows, 1).toLongLong() / kOwners),
                     connection_.ReadText(rows, 2).toLongLong(),
                     QByteArray::fromHex(connection_.ReadText(rows, 3).toLatin1())});
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    return kept;
}

StoreStatus FieldsTable::RewriteMore(
    const std::function<StoreOutcome<QByteArray>(const QString& id, const QByteArray& more)>&
        rewrite)
{
    // The whole list is read before any row is written, so no result is open during the updates.
    const StoreOutcome<QList<KeptMore>> kept = AllMore();
    if (!kept.ok())
        return kept.status;
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    for (const KeptMore& row : *kept) {
        StoreOutcome<QByteArray> more = rewrite(row.id, row.more);
        if (!more.ok())
            return more.status;
        // The ID was made from a stored key, so KeyOf gives that key back.
        const StoreStatus written = SetBlob("more", *KeyOf(*owner, row.id), *more);
        // An opened form (unsealing) does not stay in freed memory.
        Wipe(*more.value);
        // The wipe runs before the status check, so a failed write also clears the new form.
        if (!written.ok())
            return written;
    }
    return StoreStatus::Success();
}

StoreStatus FieldsTable::SetMore(const Record& stored, const QByteArray& more)
{
    const StoreOutcome<qint64> owner = Owner(true);
    if (!owner.ok())
        return owner.status;
    const std::optional<qint64> k = KeyOf(*owner, stored.id);
    // Unlike Added, a record that cannot have a row is an error here, because `more` would
    // otherwise be dropped.
    if (!k || *owner >= kOwners)
        return StoreStatus::Failure(Kind::Failed,
                                    QStringLiteral("record %1 has an ID that keeps no further "
                                                   "fields")
                                        .arg(stored.id));
    const StoreOutcome<std::optional<RecordIdentity>> identity = IdentityOf(stored);
    if (!identity.ok())
        return identity.status;
    // With no own row (none, or a stale checksum), one is inserted first, marked given later,
    // because SetBlob only updates an existing row.
    if (!*identity) {
        if (StoreStatus given = Insert(*owner, {stored}, true); !given.ok())
            return given;
    }
    return SetBlob("more", *k, more);
}

StoreStatus FieldsTable::SetBlob(const char* column, qint64 k, QByteArrayView value)
{
    const QByteArray key = QByteArray::number(k);
    // The statement only updates and creates no row, so callers must make the row first. An empty
    // value is bound and turned into NULL by nullif.
    if (!connection_.ExecuteForEachUtf8(
            QStringLiteral("update ") + kTable + QStringLiteral(" set ") + QLatin1String(column) +
                QStringLiteral("=CAST(nullif(?,'') AS BLOB) where k=?"),
            1, [&](qsizetype, QList<QByteArrayView>& values) { values << value << key; }))
        return connection_.LastStatus();
    return StoreStatus::Success();
}

StoreOutcome<std::optional<RecordIdentity>> FieldsTable::IdentityOf(const Record& stored)
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    const std::optional<qint64> k = KeyOf(*owner, stored.id);
    if (*owner == 0 || !k)
        return std::optional<RecordIdentity>();
    const ScopedResult row(
        connection_, connection_.Query(QStringLiteral("select hex(uid), made, changed, sum from ") +
                                       kTable + QStringLiteral(" where k=") + QString::number(*k)));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    // Column 4 is sum; a mismatch means the row belongs to an earlier record with the same ID.
    if (connection_.AtEnd(row) ||
        connection_.ReadText(row, 4).toLongLong() != Checksum(owner_, stored))
        return std::optional<RecordIdentity>();
    return std::optional<RecordIdentity>(RecordIdentity{
        QByteArray::fromHex(connection_.ReadText(row, 1).toLatin1()),
        connection_.ReadText(row, 2).toLongLong(), connection_.ReadText(row, 3).toLongLong(),
        // An identity given to a record that was there before has no time it was made.
        connection_.ReadText(row, 2) == QLatin1String("0")});
}

} // namespace kv
