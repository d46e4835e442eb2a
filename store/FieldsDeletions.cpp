#include "store/FieldsTable.h"

// Records leaving the fields table: their rows go, and each identity that goes is kept as a
// deletion marker with the time, so that merging another copy does not bring the record
// back. The markers are kept in the owner's slot 1 row, 24 bytes each (the identity, then
// the seconds since 1970 in 8 bytes, most significant first), for the time MergePlan.h says.

#include "store/FieldsRows.h"
#include "store/MergePlan.h"
#include "store/engine/StoreConnection.h"

#include <QtEndian>

namespace kv {

using namespace fieldsrows;

namespace {

constexpr qsizetype kMarkerBytes = 24;

} // namespace

StoreOutcome<QList<DeletionMarker>> FieldsTable::DeletionMarkers()
{
    const StoreOutcome<QByteArray> stored = OwnerSlot(kMarkersSlot);
    if (!stored.ok())
        return stored.status;
    QList<DeletionMarker> markers;
    for (qsizetype at = 0; at + kMarkerBytes <= stored->size(); at += kMarkerBytes)
        markers.append(
            {stored->mid(at, 16), qFromBigEndian<qint64>(stored->constData() + at + 16)});
    return markers;
}

StoreStatus FieldsTable::SetDeletionMarkers(const QList<DeletionMarker>& markers)
{
    const qint64 oldest = Now() - kDeletionMarkerSeconds;
    QByteArray stored;
    for (const DeletionMarker& marker : markers) {
        if (marker.uid.size() != 16 || marker.when < oldest)
            continue;
        char when[8];
        qToBigEndian(marker.when, when);
        stored += marker.uid + QByteArray(when, sizeof when);
    }
    return SetOwnerSlot(kMarkersSlot, stored);
}

StoreStatus FieldsTable::MarkDeleted(const QList<QByteArray>& uids)
{
    if (uids.isEmpty())
        return StoreStatus::Success();
    const StoreOutcome<QList<DeletionMarker>> kept = DeletionMarkers();
    if (!kept.ok())
        return kept.status;
    QList<DeletionMarker> markers = *kept;
    const qint64 now = Now();
    for (const QByteArray& uid : uids)
        markers.append({uid, now});
    return SetDeletionMarkers(markers);
}

// The identities of the owner's rows that the condition picks.
StoreOutcome<QList<QByteArray>> FieldsTable::UidsWhere(const QString& condition)
{
    QList<QByteArray> uids;
    const ScopedResult rows(connection_, connection_.Query(QStringLiteral("select hex(uid) from ") +
                                                           kTable + condition));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    for (; !connection_.AtEnd(rows); connection_.MoveNext(rows))
        uids << QByteArray::fromHex(connection_.ReadText(rows, 1).toLatin1());
    uids.removeAll(QByteArray());
    return uids;
}

StoreStatus FieldsTable::Deleted(const Record& stored, bool mark)
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    const std::optional<qint64> k = KeyOf(*owner, stored.id);
    if (*owner == 0 || !k)
        return StoreStatus::Success();
    // Only the record's own row: one left by a record deleted behind our back stays unmarked
    // until its record is gone for good.
    const QString own = QStringLiteral(" where k=") + QString::number(*k) +
                        QStringLiteral(" and sum=") + QString::number(Checksum(owner_, stored));
    const StoreOutcome<QList<QByteArray>> uids = UidsWhere(own);
    if (!uids.ok())
        return uids.status;
    if (!connection_.Execute(QStringLiteral("delete from ") + kTable + own))
        return connection_.LastStatus();
    return mark ? MarkDeleted(*uids) : StoreStatus::Success();
}

StoreStatus FieldsTable::DeletedAll()
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    if (*owner == 0)
        return StoreStatus::Success();
    const StoreOutcome<QList<QByteArray>> uids = UidsWhere(RecordRowsOf(*owner));
    if (!uids.ok())
        return uids.status;
    if (!connection_.Execute(QStringLiteral("delete from ") + kTable + RecordRowsOf(*owner)))
        return connection_.LastStatus();
    return MarkDeleted(*uids);
}

StoreStatus FieldsTable::Forget()
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    if (*owner == 0)
        return StoreStatus::Success();
    // Every row of the login user: records, and every slot of theirs (blocks, markers,
    // choices, the owner's own row).
    if (!connection_.Execute(QStringLiteral("delete from ") + kTable + OwnerRowsOf(*owner)))
        return connection_.LastStatus();
    ownerNumber_ = 0;
    return StoreStatus::Success();
}

} // namespace kv
