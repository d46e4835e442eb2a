/*
 * Keeps every login user's made, password-changed and deleted times in one row under owner number
 * 0, and finds the latest time an owner's rows or deletion markers carry. LoginUserTimes parses
 * the row and SetLoginUserTimes rebuilds it whole, so NoteLoginUser reads the list, changes one
 * entry and writes all of it back. Users deleted longer than kDeletionMarkerSeconds ago are
 * dropped on each write. A store without the fields table reads no times, and NoteLoginUser then
 * writes nothing.
 */
#include "store/FieldsTable.h"

// The login users' times (LoginUserTimes.h), in one store-wide row: per user the length of
// the name's UTF-8 in 4 bytes, the name, then made, password changed and deleted in 8 bytes
// each, most significant first. And the latest time of anything an owner keeps here.

#include "store/FieldsRows.h"
#include "store/MergePlan.h"
#include "store/engine/StoreConnection.h"

#include <QtEndian>

namespace kv {

using namespace fieldsrows;

namespace {

// The three 8-byte times that follow each name.
constexpr qsizetype kTimesBytes = 24;

qint64 TimesKey()
{
    return OwnerSlotKey(0, kLoginUserTimesSlot);
}

} // namespace

StoreOutcome<QList<LoginUserTime>> FieldsTable::LoginUserTimes()
{
    const StoreOutcome<bool> exists = Exists();
    if (!exists.ok())
        return exists.status;
    if (!*exists)
        return QList<LoginUserTime>();
    QByteArray stored;
    {
        const ScopedResult row(connection_,
                               connection_.Query(QStringLiteral("select hex(uid) from ") + kTable +
                                                 QStringLiteral(" where k=") +
                                                 QString::number(TimesKey())));
        if (!connection_.LastStatus().ok())
            return connection_.LastStatus();
        if (!connection_.AtEnd(row))
            stored = QByteArray::fromHex(connection_.ReadText(row, 1).toLatin1());
    }
    QList<LoginUserTime> times;
    qsizetype at = 0;
    while (at + 4 <= stored.size()) {
        const qsizetype length = qFromBigEndian<quint32>(stored.constData() + at);
        // The name and its 24 bytes of times must fit in what is left. With 40 bytes stored and a
        // 12-byte name at 0, 12 is not above 40-4-24, so the entry is read and at moves to 40,
        // which ends the loop.
        if (length > stored.size() - at - 4 - kTimesBytes)
            break; // a damaged tail: what it held is not known
        const char* data = stored.constData() + at + 4;
        LoginUserTime time;
        time.name = QString::fromUtf8(data, length);
        time.made = qFromBigEndian<qint64>(data + length);
        time.passwordChanged = qFromBigEndian<qint64>(data + length + 8);
        time.deleted = qFromBigEndian<qint64>(data + length + 16);
        times << time;
        at += 4 + length + kTimesBytes;
    }
    return times;
}

StoreStatus FieldsTable::SetLoginUserTimes(const QList<LoginUserTime>& times)
{
    const qint64 oldest = Now() - kDeletionMarkerSeconds;
    QByteArray stored;
    for (const LoginUserTime& time : times) {
        // Only a deletion older than kDeletionMarkerSeconds drops its entry; a zero deleted time
        // always keeps it.
        if (time.deleted != 0 && time.deleted < oldest)
            continue;
        const QByteArray name = time.name.toUtf8();
        char numbers[4 + kTimesBytes];
        qToBigEndian(quint32(name.size()), numbers);
        qToBigEndian(time.made, numbers + 4);
        qToBigEndian(time.passwordChanged, numbers + 12);
        qToBigEndian(time.deleted, numbers + 20);
        // The length's 4 bytes, then the name, then the three times, taken from the two parts of
        // numbers.
        stored += QByteArray(numbers, 4) + name + QByteArray(numbers + 4, kTimesBytes);
    }
    // The table and the row are made if missing before the blob is set; insert or ignore leaves a
    // row that is already there as it is.
    if (!connection_.Execute(CreateStatement()) ||
        !connection_.Execute(QStringLiteral("insert or ignore into ") + kTable +
                             QStringLiteral("(k) values(") + QString::number(TimesKey()) + u')'))
        return connection_.LastStatus();
    return SetBlob("uid", TimesKey(), stored);
}

StoreStatus FieldsTable::NoteLoginUser(const QString& name, LoginUserTime::What what)
{
    if (!Usable().ok())
        return StoreStatus::Success(); // a store that keeps no identities keeps no times
    // Only a store that already has the table: the described program's store stays as it is.
    const StoreOutcome<bool> exists = Exists();
    // With no table, exists.status is a success, so nothing is written.
    if (!exists.ok() || !*exists)
        return exists.status;
    const StoreOutcome<QList<LoginUserTime>> read = LoginUserTimes();
    if (!read.ok())
        return read.status;
    QList<LoginUserTime> times = *read;
    const qint64 now = Now();
    auto found = std::find_if(times.begin(), times.end(),
                              [&name](const LoginUserTime& t) { return t.name == name; });
    if (found == times.end()) {
        // A name not yet listed gets an entry first, which the case below then fills.
        times.append({name});
        found = times.end() - 1;
    }
    switch (what) {
    // Making a user resets all three times, so an earlier deletion of the same name is cleared.
    case LoginUserTime::What::Made:
        *found = {name, now, now, 0};
        break;
    case LoginUserTime::What::PasswordChanged:
        found->passwordChanged = now;
        break;
    case LoginUserTime::What::Deleted:
        found->deleted = now;
        break;
    }
    return SetLoginUserTimes(times);
}

StoreOutcome<qint64> FieldsTable::LastChange()
{
    const StoreOutcome<qint64> owner = Owner(false);
    if (!owner.ok())
        return owner.status;
    if (*owner == 0)
        return qint64(0);
    // Nulls count as 0 when taking the greatest made or changed time across every row of the
    // owner.
    const ScopedResult row(
        connection_,
        connection_.Query(QStringLiteral("select max(max(coalesce(made,0)),max(coalesce(changed,"
                                         "0))) from ") +
                          kTable + OwnerRowsOf(*owner)));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    qint64 latest = connection_.ReadText(row, 1).toLongLong();
    const StoreOutcome<QList<DeletionMarker>> markers = DeletionMarkers();
    if (!markers.ok())
        return markers.status;
    // Deletion markers raise the result too, so deleting a record counts as a change.
    for (const DeletionMarker& marker : *markers)
        latest = std::max(latest, marker.when);
    return latest;
}

} // namespace kv
