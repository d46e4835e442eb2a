#include "transfer/AccountJoin.h"

#include "store/WebAddress.h"

#include <QMultiHash>

#include <optional>

namespace kvtransfer {
namespace {

// What tells one account from another: the user name, the password and the host.
struct AccountKey
{
    QString user;
    QString password;
    QString host;
    friend bool operator==(const AccountKey&, const AccountKey&) = default;
};

size_t qHash(const AccountKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.user, key.password, key.host);
}

AccountKey KeyOf(const kv::Record& record, const kv::RecordExtras& extras)
{
    return {record.user, record.password, kv::AddressHost(extras.address)};
}

// The fields of `held` with what `brought` adds; the remark `brought` had as an earlier
// version when it differs and no version holds it yet.
kv::RecordExtras Joined(const kv::Record& held, kv::RecordExtras fields, const kv::Record& brought,
                        const kv::RecordExtras& more, qint64 when)
{
    if (fields.address.isEmpty())
        fields.address = more.address;
    if (fields.oneTimeCode.isEmpty())
        fields.oneTimeCode = more.oneTimeCode;
    for (const QString& tag : more.tags)
        if (!fields.tags.contains(tag))
            fields.tags << tag;
    for (const kv::CustomField& field : more.custom)
        if (std::none_of(fields.custom.cbegin(), fields.custom.cend(),
                         [&field](const kv::CustomField& f) { return f.name == field.name; }))
            fields.custom << field;
    if (brought.remark != held.remark) {
        kv::Record version = held;
        version.remark = brought.remark;
        const QStringList texts = kv::FieldTexts(version);
        if (std::none_of(fields.history.cbegin(), fields.history.cend(),
                         [&texts](const kv::RecordVersion& v) { return v.texts == texts; }))
            fields = kv::WithEarlierVersion(fields, texts, when);
    }
    return fields;
}

} // namespace

AccountJoins JoinAccounts(const kv::UserRecords::Listed& held, QList<kv::Record>& texts,
                          QList<kv::RecordExtras>& extras, QList<int>& lines, qint64 when)
{
    AccountJoins joins;
    // Where each account is: a record held (by its place in `held.records`), or a row kept
    // to be added (by its place among the rows kept).
    struct Place
    {
        bool held;
        qsizetype at;
    };
    QMultiHash<AccountKey, Place> accounts;
    for (qsizetype i = 0; i < held.records.size(); ++i) {
        const kv::Record& record = held.records[i];
        accounts.insert(KeyOf(record, held.extras.value(record.id)), {true, i});
    }
    QHash<qsizetype, qsizetype> joinedAt; // held record -> its entry in joins.joined
    QList<kv::Record> keptTexts;
    QList<kv::RecordExtras> keptExtras;
    QList<int> keptLines;
    const auto keep = [&](qsizetype i) {
        keptTexts << texts[i];
        keptExtras << extras.value(i);
        keptLines << lines[i];
    };
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const AccountKey key = KeyOf(texts[i], extras.value(i));
        std::optional<Place> found;
        for (auto it = accounts.constFind(key); it != accounts.cend() && it.key() == key; ++it) {
            const kv::Record& other = it->held ? held.records[it->at] : keptTexts[it->at];
            // Without a host, a different remark is another account: a password reused.
            if (!key.host.isEmpty() || other.remark == texts[i].remark) {
                found = *it;
                break;
            }
        }
        if (!found) {
            accounts.insert(key, {false, keptTexts.size()});
            keep(i);
            continue;
        }
        const kv::Record& record = found->held ? held.records[found->at] : keptTexts[found->at];
        const qsizetype entry = found->held ? joinedAt.value(found->at, -1) : -1;
        const kv::RecordExtras before = !found->held ? keptExtras[found->at]
                                        : entry >= 0 ? joins.joined[entry].extras
                                                     : held.extras.value(record.id);
        const kv::RecordExtras after = Joined(record, before, texts[i], extras.value(i), when);
        // Nothing new: an account held already, as an import has always skipped one.
        if (after == before) {
            joins.held << lines[i];
            continue;
        }
        joins.lines << lines[i];
        if (!found->held) {
            keptExtras[found->at] = after;
        } else if (entry >= 0) {
            joins.joined[entry].extras = after;
        } else {
            joinedAt.insert(found->at, joins.joined.size());
            joins.joined.append({record, after});
        }
    }
    texts = keptTexts;
    extras = keptExtras;
    lines = keptLines;
    return joins;
}

} // namespace kvtransfer
