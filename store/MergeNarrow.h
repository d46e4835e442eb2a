#pragma once

// Before a plan is made, the records both copies hold alike, under an identity each copy
// holds once, are passed over: no merge changes them, and most records of two copies are
// such. Only the others become merge items. Internal to store/.

#include "store/MergePlan.h"

#include <QByteArrayView>

#include <optional>
#include <utility>
#include <vector>

namespace kv {

// What the plan still needs to know of the records passed over: the IDs they take in this
// copy, and their identities, which stay alive. Asked a few times (for records added, and
// for deletion markers), so the list of IDs is sorted at the first question.
class PassedOver
{
public:
    PassedOver() = default;
    // `byUid`: this copy's records passed over, in the order of their identities.
    PassedOver(const MergeRecords* mine, std::vector<qsizetype> byUid)
        : mine_(mine), byUid_(std::move(byUid))
    {
    }
    bool HoldsId(QByteArrayView id) const;
    bool HoldsUid(QByteArrayView uid) const;

private:
    const MergeRecords* mine_ = nullptr;
    std::vector<qsizetype> byUid_;
    mutable std::optional<std::vector<QByteArrayView>> ids_;
};

// The records of both copies the plan looks at, each copy's in its own order.
struct Narrowed
{
    QList<MergeItem> mine, theirs;
    PassedOver passed;
};

Narrowed Narrow(const MergeSide& mine, const MergeSide& theirs);

} // namespace kv
