#include "store/UserRecords.h"

// A record's further fields, kept in the fields table beside the described one: as their
// stored form for a plain user, sealed as one value for a sealed user (bound to the user,
// the record's ID and kExtrasSealedAs).

#include "store/FieldsTable.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/SealedBlocks.h"
#include "store/Sealing.h"
#include "store/engine/StoreConnection.h"

namespace kv {
namespace {

using Kind = StoreStatus::Kind;

StoreStatus NotSealed()
{
    return StoreStatus::Failure(Kind::NoKey, QStringLiteral("a record could not be sealed"));
}

StoreStatus Damaged(const QString& id)
{
    return StoreStatus::Failure(
        Kind::Failed,
        QStringLiteral("the further fields of record %1 are damaged, from a later version, or "
                       "do not open")
            .arg(id));
}

// A sealed user's sealer for one operation (made once: it draws its nonces many at a time);
// none for a plain user.
std::optional<sealing::ValueSealer> SealerOf(const Session& session)
{
    if (const SecretKey* key = session.DataKey())
        return std::optional<sealing::ValueSealer>(std::in_place, *key, session.User().name);
    return std::nullopt;
}

// The further fields as the fields table keeps them: sealed when there is a sealer; empty
// when there are none; nothing when they could not be sealed.
std::optional<QByteArray> Stored(const std::optional<sealing::ValueSealer>& sealer,
                                 QByteArrayView id, const RecordExtras& extras)
{
    QByteArray plain = EncodeExtras(extras);
    if (!sealer || plain.isEmpty())
        return plain;
    const QByteArray sealed = sealer->Seal(kExtrasSealedAs, id, plain);
    Wipe(plain);
    if (sealed.isEmpty())
        return std::nullopt;
    return sealed;
}

// The further fields a stored form holds; nothing when it is damaged or does not open.
std::optional<RecordExtras> Opened(const std::optional<sealing::ValueSealer>& sealer,
                                   QByteArrayView id, const QByteArray& stored)
{
    if (!sealer || stored.isEmpty())
        return DecodeExtras(stored);
    QByteArray plain;
    if (!sealer->Open(kExtrasSealedAs, id, stored, plain))
        return std::nullopt;
    std::optional<RecordExtras> extras = DecodeExtras(plain);
    Wipe(plain);
    return extras;
}

} // namespace

StoreStatus UserRecords::AddedWithExtras(const QList<Record>& stored, const QList<int>& from,
                                         const QList<RecordExtras>& extras)
{
    FieldsTable fields(connection_, User().name);
    // Without the table nothing beyond the texts can be kept: say so rather than drop it.
    if (StoreStatus usable = fields.Usable(); !usable.ok())
        return usable;
    QList<QByteArray> more;
    more.reserve(stored.size());
    const std::optional<sealing::ValueSealer> sealer = SealerOf(*session_);
    for (qsizetype k = 0; k < stored.size(); ++k) {
        std::optional<QByteArray> kept =
            Stored(sealer, stored[k].id.toUtf8(), extras.value(from[k]));
        if (!kept)
            return NotSealed();
        more << *kept;
    }
    return fields.Added(stored, more);
}

StoreOutcome<UserRecords::Listed> UserRecords::ListWithExtras()
{
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    Listed listed;
    const StoreStatus status = Finish(ReadExtras(listed.extras, &listed.records));
    if (!status.ok())
        return status;
    return listed;
}

StoreStatus UserRecords::ReadExtras(QHash<QString, RecordExtras>& all, QList<Record>* records)
{
    FieldsTable fields(connection_, User().name);
    QList<FieldsTable::KeptMore> kept;
    if (fields.Usable().ok()) {
        const StoreOutcome<QList<FieldsTable::KeptMore>> read = fields.AllMore();
        if (!read.ok())
            return read.status;
        kept = *read;
    }
    // Without records to give, the record table is read only when something is kept; most
    // logins keep nothing.
    if (!records && kept.isEmpty() && !KeepsBlocks())
        return StoreStatus::Success();
    QHash<QString, const FieldsTable::KeptMore*> byId;
    for (const FieldsTable::KeptMore& row : kept)
        byId.insert(row.id, &row);
    const QString owner = User().name;
    // A sealed user's rows are checked against the records as stored, which the walk does
    // not hand over: their checksums are taken first.
    QHash<QString, qint64> sealedSums;
    if (session_->Sealed() && !kept.isEmpty()) {
        const StoreStatus summed =
            connection_.Walk(statements::RecordRows(owner),
                             [&](RowView& row) {
                                 QByteArrayView texts[kRecordFieldCount];
                                 for (int f = 0; f < int(kRecordFieldCount); ++f)
                                     texts[f] = row.Utf8(kRowsFirstField + f);
                                 const QByteArrayView id = row.Utf8(kRowsId);
                                 sealedSums.insert(QString::fromUtf8(id),
                                                   FieldsTable::Checksum(owner, id, texts));
                                 return true;
                             })
                ? StoreStatus::Success()
                : connection_.LastStatus();
        if (!summed.ok())
            return summed;
    }
    // A sealed user's records held in blocks carry their further fields with them.
    std::optional<SealedBlocks> blocks;
    if (KeepsBlocks()) {
        blocks.emplace(connection_, owner, *session_->DataKey());
        if (StoreStatus loaded = blocks->LoadAll(); !loaded.ok())
            return loaded;
    }
    const std::optional<sealing::ValueSealer> sealer = SealerOf(*session_);
    QString damaged;
    const auto readHeld = [&](const RecordUtf8& record) {
        const HeldView* held = blocks ? blocks->Find(record.id) : nullptr;
        if (!held || held->more.isEmpty())
            return held != nullptr;
        if (std::optional<RecordExtras> extras = DecodeExtras(held->more.toByteArray()))
            all.insert(QString::fromUtf8(record.id), std::move(*extras));
        else if (damaged.isEmpty())
            damaged = QString::fromUtf8(record.id);
        return true;
    };
    StoreStatus status = WalkInside(
        [&](const RecordUtf8& record) {
            if (records)
                records->append(ToRecord(record));
            if (readHeld(record))
                return;
            const auto found = byId.constFind(QString::fromUtf8(record.id));
            if (found == byId.cend())
                return;
            // A row is the record's only while its checksum fits the record as it stands.
            QByteArrayView texts[kRecordFieldCount];
            for (std::size_t f = 0; f < kRecordFieldCount; ++f)
                texts[f] = record.*kRecordFields[f].utf8;
            const qint64 sum = session_->Sealed() ? sealedSums.value(found.key(), -1)
                                                  : FieldsTable::Checksum(owner, record.id, texts);
            if (sum != (*found)->sum)
                return;
            if (std::optional<RecordExtras> extras = Opened(sealer, record.id, (*found)->more))
                all.insert(found.key(), std::move(*extras));
            else if (damaged.isEmpty())
                damaged = found.key();
        },
        nullptr, blocks ? &*blocks : nullptr);
    if (status.ok() && !damaged.isEmpty())
        status = Damaged(damaged);
    return status;
}

StoreOutcome<RecordExtras> UserRecords::Extras(const Record& seen)
{
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    FieldsTable fields(connection_, User().name);
    StoreStatus status = fields.Usable();
    std::optional<RecordExtras> extras;
    std::optional<SealedBlocks> blocks;
    if (status.ok() && KeepsBlocks())
        blocks.emplace(connection_, User().name, *session_->DataKey());
    if (status.ok()) {
        const StoreOutcome<Match> found = FindSeen(seen, blocks ? &*blocks : nullptr);
        status = found.status;
        if (found.ok() && found->held) {
            extras = DecodeExtras(blocks->Find(seen.id.toUtf8())->more.toByteArray());
            if (!extras)
                status = Damaged(seen.id);
        } else if (found.ok()) {
            const StoreOutcome<QByteArray> more = fields.More(found->stored);
            status = more.status;
            if (more.ok()) {
                extras = Opened(SealerOf(*session_), seen.id.toUtf8(), *more);
                if (!extras)
                    status = Damaged(seen.id);
            }
        }
    }
    status = Finish(status);
    if (!status.ok())
        return status;
    return *extras;
}

StoreStatus UserRecords::SetExtras(const Record& seen, const RecordExtras& extras)
{
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreStatus status = Finish(SetExtrasInside(seen, extras));
    connection_.Reopen();
    return status;
}

StoreStatus UserRecords::SetExtrasInside(const Record& seen, const RecordExtras& extras)
{
    const std::optional<QByteArray> more = Stored(SealerOf(*session_), seen.id.toUtf8(), extras);
    if (!more)
        return NotSealed();
    FieldsTable fields(connection_, User().name);
    StoreStatus status = fields.Usable();
    if (status.ok() && KeepsBlocks() && BlockOf(seen.id.toUtf8())) {
        SealedBlocks blocks(connection_, User().name, *session_->DataKey());
        const StoreOutcome<Match> found = FindSeen(seen, &blocks);
        status = found.status;
        if (status.ok())
            status = blocks.Load(*BlockOf(seen.id.toUtf8()));
        if (status.ok())
            status = HoldChanged(blocks, *found, seen, EncodeExtras(extras));
    } else if (status.ok()) {
        const StoreOutcome<Match> found = FindSeen(seen);
        status = found.ok() ? fields.SetMore(found->stored, *more) : found.status;
    }
    return status;
}

StoreOutcome<QHash<QString, RecordExtras>> UserRecords::AllExtras()
{
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    QHash<QString, RecordExtras> all;
    const StoreStatus status = Finish(ReadExtras(all, nullptr));
    if (!status.ok())
        return status;
    return all;
}

} // namespace kv
