/*
 * UserRecords gives a login user listing, adding, changing and deleting of their records. Each
 * operation runs Prepare, which checks the session and the key and opens a read or write
 * transaction, then does its work, mostly through the Inside helpers, and ends with Finish and,
 * for most writers, Reopen. A plain user's records are rows of texts, with identities kept in a
 * fields table when the store has one. A sealed user's records may instead be held in blocks,
 * which leaves a row carrying only an ID. Writers that touch ordinary rows also pass the change to
 * FollowRecordList.
 */
#include "store/UserRecords.h"

#include "store/FieldsTable.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/SealedBlocks.h"
#include "store/Sealing.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <QSet>

#include <exception>
#include <optional>

namespace kv {

namespace {

using Kind = StoreStatus::Kind;

// Whether the record can be stored: every field a record needs is there, and no text holds
// a character the store cannot keep.
StoreStatus CheckRecord(const Record& record)
{
    if (!HasRequiredFields(record))
        return StoreStatus::Failure(Kind::Incomplete,
                                    QStringLiteral("a record needs an account user name and a "
                                                   "password"));
    return CheckStorable(FieldTexts(record));
}

// Takes back the open write when an exception (memory that ran out half way through a
// large import) leaves the scope: the store stays as it was, and the caller, which says
// so, finds the connection out of its transaction.
class RollbackOnThrow
{
public:
    // pending_ holds the number of exceptions already in flight. A guard built during unwinding
    // therefore rolls back only for a new exception, not for the one already propagating.
    explicit RollbackOnThrow(StoreConnection& connection)
        : connection_(connection), pending_(std::uncaught_exceptions())
    {
    }
    ~RollbackOnThrow()
    {
        // Example: built with 0 in flight, a throw inside the guarded scope makes 1 here and the
        // write is rolled back. A normal exit leaves 0 and nothing happens.
        if (std::uncaught_exceptions() > pending_)
            connection_.Rollback();
    }
    RollbackOnThrow(const RollbackOnThrow&) = delete;
    RollbackOnThrow& operator=(const RollbackOnThrow&) = delete;

private:
    StoreConnection& connection_;
    const int pending_;
};

} // namespace

UserRecords::UserRecords(StoreConnection& connection, std::shared_ptr<Session> session)
    : connection_(connection), session_(std::move(session))
{
}

UserRecords::UserRecords(StoreConnection& connection, LoginIdentity user)
    : UserRecords(connection, Session::Start(std::move(user)))
{
}

StoreStatus UserRecords::Prepare(bool write)
{
    // On success a transaction is open, and the caller must end it with Finish or Rollback.
    if (!session_->Active())
        return Session::Ended();
    // A sealed user's records are never touched without the key: a plain session made
    // from a sealed row writes nothing.
    if (!session_->Sealed() && sealing::IsKeyText(User().password))
        return StoreStatus::Failure(Kind::NoKey,
                                    QStringLiteral("the records are sealed; the login password "
                                                   "is needed"));
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    if (!(write ? connection_.BeginWrite() : connection_.BeginRead()))
        return connection_.LastStatus();
    // The user is checked inside the new transaction, so a mismatch is rolled back before the
    // failure is returned.
    StoreStatus same = CheckSameUser(connection_, User());
    if (!same.ok())
        connection_.Rollback();
    return same;
}

StoreStatus UserRecords::Finish(StoreStatus status)
{
    // Read transactions end here too. The given status decides the outcome, and callers return
    // what comes back.
    return connection_.EndWrite(std::move(status));
}

StoreStatus UserRecords::KeepIdentities(const std::function<StoreStatus(FieldsTable&)>& keep)
{
    FieldsTable fields(connection_, User().name);
    // A store without a usable fields table skips identity bookkeeping and reports success.
    if (!fields.Usable().ok())
        return StoreStatus::Success();
    return keep(fields);
}

StoreStatus UserRecords::Walk(const std::function<void(const RecordUtf8&)>& visit,
                              StoredSums* sealedSums)
{
    // Opens its own read transaction; merge code calls WalkInside directly inside one that is
    // already open.
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    return Finish(WalkInside(visit, sealedSums));
}

StoreStatus UserRecords::WalkInside(const std::function<void(const RecordUtf8&)>& visit,
                                    StoredSums* sealedSums, SealedBlocks* held)
{
    // A session holding a data key reads through WalkSealed, which gets sealedSums and held passed
    // on.
    if (session_->DataKey())
        return WalkSealed(visit, sealedSums, held);
    StoreStatus status;
    const bool walked = connection_.Walk(statements::RecordList(User().name), [&](RowView& row) {
        // The first non-text row stops the walk with NotText; rows before it have already been
        // visited.
        if (!FieldsAreText(row, kListedFirstField)) {
            status = NotText();
            return false;
        }
        QByteArrayView texts[kRecordFieldCount];
        for (int f = 0; f < int(kRecordFieldCount); ++f)
            texts[f] = row.Utf8(kListedFirstField + f);
        visit(MakeRecordUtf8(row.Utf8(kListedId), texts));
        return true;
    });
    if (!walked && status.ok())
        status = connection_.LastStatus();
    return status;
}

StoreOutcome<QList<Record>> UserRecords::List()
{
    QList<Record> records;
    const StoreStatus status =
        Walk([&records](const RecordUtf8& r) { records.append(ToRecord(r)); });
    if (!status.ok())
        return status;
    return records;
}

StoreOutcome<Record> UserRecords::Add(const Record& texts)
{
    // The record is checked before any transaction opens, so a bad record causes no write.
    if (StoreStatus storable = CheckRecord(texts); !storable.ok())
        return storable;
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreStatus status;
    Record added;
    const StoreOutcome<qint64> id = ChooseId();
    if (!id.ok()) {
        status = id.status;
    } else {
        added = texts;
        added.id = QString::number(*id);
        // The record goes into a block when the store keeps blocks and the new ID can name one;
        // its row then holds only the ID.
        const bool held = KeepsBlocks() && BlockOf(added.id.toUtf8());
        // ForStore returns nullopt when the texts cannot be sealed, and that case is reported as
        // NoKey.
        const std::optional<Record> stored =
            held ? std::optional<Record>(Record(added.id, {}, {}, {})) : ForStore(added);
        if (!stored)
            status = StoreStatus::Failure(Kind::NoKey, QStringLiteral("the record could not be "
                                                                      "sealed"));
        else if (!connection_.Execute(statements::RecordInsert(User().name, *stored)))
            status = connection_.LastStatus();
        else if (held)
            status = HoldNew({added});
        else
            status = KeepIdentities([&](FieldsTable& fields) { return fields.Added({*stored}); });
        // Only records written as ordinary rows are passed to FollowRecordList.
        if (status.ok() && stored && !held)
            status = FollowRecordList({*stored});
    }
    // Finish receives any failure. The connection is reopened either way, and on success the
    // record is returned with its new ID.
    status = Finish(status);
    connection_.Reopen();
    if (!status.ok())
        return status;
    return added;
}

StoreOutcome<AddedRecords> UserRecords::AddMissing(const QList<Record>& records, bool preview,
                                                   const QList<RecordExtras>& extras,
                                                   const QList<JoinedRecord>& joined, bool allNew)
{
    // Extras are written through AddedWithExtras only when at least one entry is non-empty.
    const bool anyExtras = std::any_of(extras.cbegin(), extras.cend(),
                                       [](const RecordExtras& e) { return !e.IsEmpty(); });
    // The rule for what is typed holds for every added record: nothing is added when one
    // of them could not be stored as given.
    for (const Record& record : records)
        if (StoreStatus storable = CheckRecord(record); !storable.ok())
            return storable;
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    // Guards the open write against exceptions from here to the end of the function.
    const RollbackOnThrow takeBack(connection_);
    AddedRecords result;
    StoreStatus status;
    // Every record held, without its ID: what the given records are compared with.
    QSet<Record> held;
    // Read only when the records given are to be compared with them.
    if (!allNew && session_->Sealed()) {
        status = WalkInside([&held](const RecordUtf8& r) {
            Record texts;
            for (const RecordField& field : kRecordFields)
                texts.*field.text = QString::fromUtf8(r.*field.utf8);
            held.insert(std::move(texts));
        });
    } else if (!allNew) {
        // Read as text whatever the engine holds, as a plain user's store always was.
        const ScopedResult rows(connection_,
                                connection_.Query(statements::RecordList(User().name)));
        status = connection_.LastStatus();
        for (; status.ok() && !connection_.AtEnd(rows); connection_.MoveNext(rows)) {
            Record texts;
            for (int f = 0; f < int(kRecordFieldCount); ++f)
                texts.*kRecordFields[std::size_t(f)].text =
                    connection_.ReadText(rows, kListedFirstField + f);
            held.insert(std::move(texts));
        }
    }
    QList<int> fresh;
    // Duplicates are found against the store and against earlier records in the same call. Given
    // A, B, A with A already stored, indexes 0 and 2 are duplicates; with no A stored, only 2 is.
    // With allNew every record is fresh.
    for (int i = 0; status.ok() && i < records.size(); ++i) {
        const Record texts = WithoutId(records[i]);
        if (!allNew && held.contains(texts)) {
            result.duplicates.append(i);
        } else {
            held.insert(texts);
            fresh.append(i);
        }
    }
    if (status.ok() && !fresh.isEmpty()) {
        const StoreOutcome<qint64> first = ChooseId();
        status = first.status;
        if (first.ok()) {
            // ChooseId saw the highest ID; the whole range after it must be free as well.
            const qint64 last = *first + fresh.size() - 1;
            // The last ID must stay below 9.0e15, or nothing is added.
            if (last >= qint64(9.0e15)) {
                status =
                    StoreStatus::Failure(Kind::NoId, QStringLiteral("the IDs would be too large"));
            } else {
                const ScopedResult count(
                    connection_,
                    connection_.Query(statements::RecordIdCountBetween(User().name, *first, last)));
                status = connection_.LastStatus();
                // The count is compared as text; anything but "0" means some ID in the range is
                // taken.
                if (status.ok() && connection_.ReadText(count, 1) != QLatin1String("0"))
                    status = StoreStatus::Failure(
                        Kind::NoId, QStringLiteral("IDs from %1 to %2 are partly in use")
                                        .arg(*first)
                                        .arg(last));
            }
        }
        if (status.ok()) {
            result.added.reserve(fresh.size());
            // Fresh records take consecutive IDs in their given order.
            for (qsizetype k = 0; k < fresh.size(); ++k) {
                Record added = records[fresh[k]];
                added.id = QString::number(*first + k);
                result.added.append(std::move(added));
            }
            bool sealed = true;
            QList<Record> storedRecords;
            storedRecords.reserve(result.added.size());
            // A sealed user's records go into their blocks; the rest as before.
            const bool blocks = KeepsBlocks();
            // Inside this block, held names the list of records bound for blocks and shadows the
            // set of texts above.
            QList<Record> held;
            QList<QByteArray> heldMore;
            QList<int> storedFrom;
            if (!connection_.ExecuteForEach(
                    statements::RecordInsertParameters(User().name), result.added.size(),
                    [&](qsizetype k, QStringList& values) {
                        const Record& record = result.added[k];
                        // Records that fit a block get an ID-only row. Their texts and extras go
                        // to HoldNew, with extras found by the record's original index.
                        if (blocks && BlockOf(record.id.toUtf8())) {
                            values << record.id << QString() << QString() << QString();
                            held << record;
                            // extras may be shorter than records; QList::value gives default
                            // extras for a missing index.
                            heldMore << EncodeExtras(extras.value(fresh[k]));
                            return;
                        }
                        // storedFrom keeps each row's original index, so AddedWithExtras can pair
                        // extras with it.
                        storedFrom << fresh[k];
                        std::optional<Record> stored = ForStore(record);
                        // A record that cannot be sealed still gets a row with empty texts so the
                        // statement runs through. sealed then turns false, and the call fails with
                        // NoKey.
                        sealed = sealed && stored.has_value();
                        if (!stored)
                            stored = Record(result.added[k].id, {}, {}, {});
                        values << stored->id << FieldTexts(*stored);
                        storedRecords << *stored;
                    }))
                status = connection_.LastStatus();
            else if (!sealed)
                status = StoreStatus::Failure(Kind::NoKey,
                                              QStringLiteral("a record could not be sealed"));
            // A sealed user's records go into their blocks; any others keep their rows in
            // the fields table and the list kept with the key follows them.
            if (status.ok() && !held.isEmpty())
                status = HoldNew(held, heldMore);
            if (status.ok() && !storedRecords.isEmpty()) {
                status = anyExtras ? AddedWithExtras(storedRecords, storedFrom, extras)
                                   : KeepIdentities([&](FieldsTable& fields) {
                                         return fields.Added(storedRecords);
                                     });
                if (status.ok())
                    status = FollowRecordList(storedRecords);
            }
            // The plain copies bound for blocks are wiped whether or not holding them succeeded.
            for (Record& record : held)
                Wipe(record);
        }
    }
    // Joined records get their extras set in the same transaction.
    for (qsizetype j = 0; status.ok() && j < joined.size(); ++j)
        status = SetExtrasInside(joined[j].seen, joined[j].extras);
    // A successful preview rolls back, so duplicates and IDs are reported with nothing stored. A
    // failure, even in preview, goes through Finish.
    if (preview && status.ok()) {
        connection_.Rollback();
    } else {
        status = Finish(status);
        connection_.Reopen();
    }
    if (!status.ok())
        return status;
    return result;
}

StoreStatus UserRecords::Change(const Record& seen, const Record& now, const RecordExtras* fields)
{
    if (StoreStatus storable = CheckRecord(now); !storable.ok())
        return storable;
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    std::optional<SealedBlocks> blocks;
    // Blocks are set up only when the store keeps them, and FindSeen then searches them as well.
    if (KeepsBlocks())
        blocks.emplace(connection_, User().name, *session_->DataKey());
    const StoreOutcome<Match> found = FindSeen(seen, blocks ? &*blocks : nullptr);
    StoreStatus status = found.status;
    // A record found held, or a plain one whose ID can name a block, takes the block path.
    if (found.ok() && blocks && (found->held || BlockOf(seen.id.toUtf8()))) {
        status = blocks->Load(*BlockOf(seen.id.toUtf8()));
        if (status.ok())
            status = HoldChanged(*blocks, *found, now, std::nullopt, fields);
    } else if (found.ok()) {
        // The plain path keeps seen's ID, whatever ID now carries.
        Record texts = now;
        texts.id = seen.id;
        const std::optional<Record> stored = ForStore(texts);
        if (!stored)
            status =
                StoreStatus::Failure(Kind::NoKey, QStringLiteral("the record could not be sealed"));
        else if (!connection_.Execute(
                     statements::RecordUpdateRow(User().name, found->row, *stored)))
            status = connection_.LastStatus();
        else
            status = KeepIdentities([&](FieldsTable& table) {
                // For a sealed user the fields table follows the change directly; a plain user's
                // goes through ChangedKeepingEarlier with the given fields.
                return session_->Sealed()
                           ? table.Changed(found->stored, *stored)
                           : ChangedKeepingEarlier(table, found->stored, *stored, fields);
            });
        if (status.ok() && stored)
            status = FollowRecordList({*stored});
    }
    status = Finish(status);
    connection_.Reopen();
    return status;
}

StoreStatus UserRecords::Delete(const Record& seen)
{
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    std::optional<SealedBlocks> blocks;
    if (KeepsBlocks())
        blocks.emplace(connection_, User().name, *session_->DataKey());
    const StoreOutcome<Match> found = FindSeen(seen, blocks ? &*blocks : nullptr);
    StoreStatus status = found.status;
    if (found.ok()) {
        // The listed ID names the record when no other record shares it; otherwise
        // its row does, so that a twin is never taken along.
        const Statement remove = found->idIsOwn
                                     ? statements::RecordDelete(User().name, seen.id)
                                     : statements::RecordDeleteRow(User().name, found->row);
        // Exactly one row must go; any other count means the record changed or vanished since it
        // was seen.
        if (!connection_.Execute(remove))
            status = connection_.LastStatus();
        else if (connection_.Changes() != 1)
            status = StoreStatus::Failure(Kind::Changed,
                                          QStringLiteral("the record was changed meanwhile"));
        else if (found->held)
            status = DropHeld(*blocks, *found);
        else
            status =
                KeepIdentities([&](FieldsTable& fields) { return fields.Deleted(found->stored); });
        // Only deletions of rows that were not held are passed to FollowRecordList.
        if (status.ok() && !found->held)
            status = FollowRecordList({}, {seen.id});
    }
    status = Finish(status);
    connection_.Reopen();
    return status;
}

StoreStatus UserRecords::DeleteAll()
{
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreStatus status;
    // Rows go first, then identities, then blocks, then the record list; each step runs only if
    // the step before succeeded.
    if (!connection_.Execute(statements::RecordDeleteAll(User().name)))
        status = connection_.LastStatus();
    else
        status = KeepIdentities([](FieldsTable& fields) { return fields.DeletedAll(); });
    if (status.ok() && KeepsBlocks())
        status = DropAllHeld();
    if (status.ok())
        status = FollowRecordList({}, {}, true);
    status = Finish(status);
    connection_.Reopen();
    return status;
}

} // namespace kv
