#include "store/SealedRecordList.h"

#include "store/FieldsTable.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/Sealing.h"
#include "store/engine/StoreConnection.h"

#include <QDataStream>

namespace kv {
namespace {

constexpr quint8 kListVersion = 1;

QByteArray Encode(const RecordSums& sums)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream << kListVersion << quint32(sums.size());
    for (auto it = sums.cbegin(); it != sums.cend(); ++it)
        stream << it.key().toUtf8() << qint64(it.value());
    return out;
}

std::optional<RecordSums> Decode(const QByteArray& in)
{
    QDataStream stream(in);
    quint8 version = 0;
    quint32 count = 0;
    stream >> version >> count;
    if (version != kListVersion)
        return std::nullopt;
    RecordSums sums;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QByteArray id;
        qint64 sum = 0;
        stream >> id >> sum;
        sums.insert(QString::fromUtf8(id), sum);
    }
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return std::nullopt;
    return sums;
}

} // namespace

SealedRecordList::SealedRecordList(StoreConnection& connection, const QString& owner,
                                   const SecretKey& key)
    : connection_(connection), owner_(owner), key_(key)
{
}

StoreOutcome<std::optional<RecordSums>> SealedRecordList::Read(bool* unreadable)
{
    const StoreOutcome<QByteArray> stored = FieldsTable(connection_, owner_).OwnerValue();
    if (!stored.ok())
        return stored.status;
    if (stored->isEmpty())
        return std::optional<RecordSums>();
    QByteArray plain;
    std::optional<RecordSums> sums;
    if (sealing::ValueSealer(key_, owner_).Open(kRecordListSealedAs, {}, *stored, plain))
        sums = Decode(plain);
    if (!sums && unreadable)
        *unreadable = true;
    return sums;
}

StoreStatus SealedRecordList::Write(const RecordSums& sums)
{
    const QByteArray sealed =
        sealing::ValueSealer(key_, owner_).Seal(kRecordListSealedAs, {}, Encode(sums));
    if (sealed.isEmpty())
        return StoreStatus::Failure(StoreStatus::Kind::NoKey,
                                    QStringLiteral("the list of records could not be sealed"));
    return FieldsTable(connection_, owner_).SetOwnerValue(sealed);
}

StoreOutcome<RecordSums> SealedRecordList::Current()
{
    RecordSums sums;
    const bool walked = connection_.Walk(statements::RecordRows(owner_), [&](RowView& row) {
        QByteArrayView texts[kRecordFieldCount];
        for (int f = 0; f < int(kRecordFieldCount); ++f)
            texts[f] = row.Utf8(kRowsFirstField + f);
        const QByteArrayView id = row.Utf8(kRowsId);
        sums.insert(QString::fromUtf8(id), FieldsTable::Checksum(owner_, id, texts));
        return true;
    });
    if (!walked)
        return connection_.LastStatus();
    return sums;
}

StoreStatus SealedRecordList::Rebuild()
{
    const StoreOutcome<RecordSums> current = Current();
    return current.ok() ? Write(*current) : current.status;
}

StoreOutcome<RecordListFindings> SealedRecordList::Check(const RecordSums* walked)
{
    RecordListFindings findings;
    const StoreOutcome<std::optional<RecordSums>> listed = Read(&findings.unreadable);
    if (!listed.ok())
        return listed.status;
    if (!*listed)
        return findings;
    const StoreOutcome<RecordSums> current = walked ? *walked : Current();
    if (!current.ok())
        return current.status;
    for (auto it = (*listed)->cbegin(); it != (*listed)->cend(); ++it) {
        const auto now = current->constFind(it.key());
        if (now == current->cend())
            findings.missing << it.key();
        else if (now.value() != it.value())
            findings.older << it.key();
    }
    for (auto it = current->cbegin(); it != current->cend(); ++it)
        if (!(*listed)->contains(it.key()))
            findings.unlisted << it.key();
    return findings;
}

} // namespace kv
