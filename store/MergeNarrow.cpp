#include "store/MergeNarrow.h"

#include "store/MergeRecords.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kv {
namespace {

std::string_view View(QByteArrayView bytes)
{
    return {bytes.data(), std::size_t(bytes.size())};
}

// An identity's first eight bytes beside the index of its record. Big-endian and padded
// with zeros, the keys sort in the identities' own order.
struct Keyed
{
    quint64 key;
    qsizetype i;
    friend bool operator<(const Keyed& a, const Keyed& b)
    {
        return a.key != b.key ? a.key < b.key : a.i < b.i;
    }
};

// The records of a copy that have an identity, in the order of their keys: sorting these
// is cheaper than hashing 100,000 identities or comparing them where the records lie.
std::vector<Keyed> ByKey(const MergeRecords& records)
{
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(records.Size()));
    for (qsizetype i = 0; i < records.Size(); ++i) {
        const QByteArrayView uid = records.Uid(i);
        if (uid.isEmpty())
            continue;
        quint64 key = 0;
        for (qsizetype b = 0; b < 8; ++b)
            key = key << 8 | (b < uid.size() ? quint8(uid[b]) : 0);
        keyed.push_back({key, i});
    }
    std::sort(keyed.begin(), keyed.end());
    return keyed;
}

// How many entries from `at` on have the same key.
std::size_t RunOf(const std::vector<Keyed>& keyed, std::size_t at)
{
    std::size_t end = at + 1;
    while (end < keyed.size() && keyed[end].key == keyed[at].key)
        ++end;
    return end - at;
}

} // namespace

bool PassedOver::HoldsId(QByteArrayView id) const
{
    if (!mine_)
        return false;
    if (!ids_) {
        std::vector<QByteArrayView> ids;
        ids.reserve(byUid_.size());
        for (const qsizetype i : byUid_)
            ids.push_back(mine_->Id(i));
        std::sort(ids.begin(), ids.end(),
                  [](QByteArrayView a, QByteArrayView b) { return View(a) < View(b); });
        ids_ = std::move(ids);
    }
    return std::binary_search(ids_->cbegin(), ids_->cend(), id,
                              [](QByteArrayView a, QByteArrayView b) { return View(a) < View(b); });
}

bool PassedOver::HoldsUid(QByteArrayView uid) const
{
    if (!mine_)
        return false;
    const auto found = std::lower_bound(
        byUid_.cbegin(), byUid_.cend(), uid,
        [this](qsizetype i, QByteArrayView wanted) { return View(mine_->Uid(i)) < View(wanted); });
    return found != byUid_.cend() && mine_->Uid(*found) == uid;
}

Narrowed Narrow(const MergeSide& mine, const MergeSide& theirs)
{
    Narrowed narrowed;
    if (!mine.stored || !theirs.stored) {
        narrowed.mine = mine.Items();
        narrowed.theirs = theirs.Items();
        return narrowed;
    }
    const MergeRecords& m = *mine.stored;
    const MergeRecords& t = *theirs.stored;
    const std::vector<Keyed> mineKeys = ByKey(m);
    const std::vector<Keyed> theirKeys = ByKey(t);
    // Both lists walked side by side: a key held once in each copy pairs two records (a key
    // shared within a copy, as a duplicated identity, pairs none: those records take the
    // plan's own way). A pair is passed over when the records are alike, identity included.
    std::vector<qsizetype> partner(std::size_t(m.Size()), -1);
    std::size_t a = 0, b = 0;
    while (a < mineKeys.size() && b < theirKeys.size()) {
        if (mineKeys[a].key != theirKeys[b].key) {
            if (mineKeys[a].key < theirKeys[b].key)
                a += RunOf(mineKeys, a);
            else
                b += RunOf(theirKeys, b);
            continue;
        }
        const std::size_t runMine = RunOf(mineKeys, a);
        const std::size_t runTheirs = RunOf(theirKeys, b);
        if (runMine == 1 && runTheirs == 1)
            partner[std::size_t(mineKeys[a].i)] = theirKeys[b].i;
        a += runMine;
        b += runTheirs;
    }
    // In the records' order, where two copies of one store mostly agree.
    std::vector<bool> minePassed(std::size_t(m.Size()), false);
    std::vector<bool> theirsPassed(std::size_t(t.Size()), false);
    for (qsizetype i = 0; i < m.Size(); ++i) {
        const qsizetype j = partner[std::size_t(i)];
        if (j >= 0 && m.Alike(i, t, j)) {
            minePassed[std::size_t(i)] = true;
            theirsPassed[std::size_t(j)] = true;
        }
    }
    std::vector<qsizetype> passed;
    for (const Keyed& k : mineKeys)
        if (minePassed[std::size_t(k.i)])
            passed.push_back(k.i);
    narrowed.passed = PassedOver(&m, std::move(passed));
    for (qsizetype i = 0; i < m.Size(); ++i)
        if (!minePassed[std::size_t(i)])
            narrowed.mine.append(m.Item(i));
    for (qsizetype j = 0; j < t.Size(); ++j)
        if (!theirsPassed[std::size_t(j)])
            narrowed.theirs.append(t.Item(j));
    return narrowed;
}

} // namespace kv
