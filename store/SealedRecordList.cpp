/*
 * Seals, reads and checks a user's list of record checksums, kept in the owner's row of the fields
 * table. Current walks the record rows: a row whose texts are all empty and whose ID maps to a
 * block is looked up among the loaded blocks, and any other row is checksummed as stored. The
 * blocks then add their own entries. Rebuild writes Current's sums, and Check sorts the
 * differences between list and table into missing, older and unlisted IDs.
 */
#include "store/SealedRecordList.h"

#include "store/FieldsTable.h"
#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/SealedBlocks.h"
#include "store/Sealing.h"
#include "store/engine/StoreConnection.h"

#include <QDataStream>
#include <QSet>

#include <algorithm>

namespace kv {
namespace {

constexpr quint8 kListVersion = 1;

QByteArray Encode(const RecordSums& sums)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    // The layout is a version byte, the entry count, then each ID as UTF-8 bytes with its
    // checksum, in the hash's own iteration order.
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
    // A short read, or bytes left over after `count` entries, makes the whole list unreadable
    // rather than partly read; a repeated ID keeps the later checksum.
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
    // No stored value means no list is kept: the result is empty and `unreadable` stays unset.
    if (stored->isEmpty())
        return std::optional<RecordSums>();
    QByteArray plain;
    std::optional<RecordSums> sums;
    if (sealing::ValueSealer(key_, owner_).Open(kRecordListSealedAs, {}, *stored, plain))
        sums = Decode(plain);
    // A value that does not open and one that opens but does not decode are both reported as
    // unreadable.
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

StoreOutcome<StoredSums> SealedRecordList::Current()
{
    StoredSums stored;
    SealedBlocks blocks(connection_, owner_, key_);
    if (StoreStatus loaded = blocks.LoadAll(); !loaded.ok())
        return loaded;
    const bool walked = connection_.Walk(statements::RecordRows(owner_), [&](RowView& row) {
        QByteArrayView texts[kRecordFieldCount];
        bool held = true;
        for (int f = 0; f < int(kRecordFieldCount); ++f) {
            texts[f] = row.Utf8(kRowsFirstField + f);
            held = held && texts[f].isEmpty();
        }
        const QByteArrayView id = row.Utf8(kRowsId);
        // Example: a row with ID "130" and only empty texts belongs to block 2 and is looked up
        // there; a row with any text, or with an ID BlockOf rejects, is checksummed as stored.
        if (!held || !BlockOf(id))
            stored.sums.insert(QString::fromUtf8(id), FieldsTable::Checksum(owner_, id, texts));
        else if (!blocks.FindRow(id))
            stored.unmatched << QString::fromUtf8(id);
        return true;
    });
    if (!walked)
        return connection_.LastStatus();
    // This must run after the walk, so Account can tell which held records never had their row
    // looked up through FindRow.
    blocks.Account(stored);
    return stored;
}

StoreStatus SealedRecordList::Rebuild()
{
    const StoreOutcome<StoredSums> current = Current();
    return current.ok() ? Write(current->sums) : current.status;
}

namespace {

// Keeps each name once, in order.
void Tidy(QStringList& ids)
{
    // Shorter IDs sort first, then by text, so numeric IDs come in numeric order ("9" before "10")
    // and equal ones sit together for std::unique.
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The IDs a list's bits for a block name.
QStringList IdsOfBits(const QString& blockKey, qint64 bits)
{
    QStringList ids;
    // Example: "#3" or "@3" gives 192 as the first ID, and bits 0b101 name "192" and "194". The
    // shift is done unsigned, so bit 63 reads like the others.
    const qint64 first = blockKey.mid(1).toLongLong() * kBlockRecords;
    for (int place = 0; place < kBlockRecords; ++place)
        if (quint64(bits) >> place & 1)
            ids << QString::number(first + place);
    return ids;
}

} // namespace

StoreOutcome<RecordListFindings> SealedRecordList::Check(const StoredSums* walked)
{
    RecordListFindings findings;
    const StoreOutcome<std::optional<RecordSums>> listed = Read(&findings.unreadable);
    if (!listed.ok())
        return listed.status;
    if (!*listed)
        return findings;
    const StoreOutcome<StoredSums> current = walked ? *walked : Current();
    if (!current.ok())
        return current.status;
    const RecordSums& now = current->sums;
    for (auto it = (*listed)->cbegin(); it != (*listed)->cend(); ++it) {
        const QString& key = it.key();
        // "@" entries are not compared themselves; they only supply the IDs of their "#" entry.
        if (key.startsWith(u'@'))
            continue;
        const bool block = key.startsWith(u'#');
        const auto found = now.constFind(key);
        // A vanished "#" entry names every ID its listed "@" bits held. A changed one names each
        // ID the current bits hold, except unmatched ones, which join missing below.
        if (found == now.cend())
            findings.missing << (block ? IdsOfBits(key, (*listed)->value(u'@' + key.mid(1)))
                                       : QStringList{key});
        else if (found.value() != it.value() && !block)
            findings.older << key;
        else if (found.value() != it.value())
            for (const QString& id : IdsOfBits(key, now.value(u'@' + key.mid(1))))
                if (!current->unmatched.contains(id))
                    findings.older << id;
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const QString& key = it.key();
        if (key.startsWith(u'@') || (*listed)->contains(key))
            continue;
        findings.unlisted << (key.startsWith(u'#') ? IdsOfBits(key, now.value(u'@' + key.mid(1)))
                                                   : QStringList{key});
    }
    findings.missing << current->unmatched;
    Tidy(findings.missing);
    Tidy(findings.older);
    Tidy(findings.unlisted);
    return findings;
}

} // namespace kv
