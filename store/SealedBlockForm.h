#pragma once

// The opened form of a sealed user's block of records (SealedBlocks.h). Internal to store/.

#include "store/SealedBlocks.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

namespace kv {

// The records an opened block holds, in the order of their IDs (views into `plain`);
// nothing when it is damaged.
std::optional<std::vector<HeldView>> DecodeBlock(qint64 block, QByteArrayView plain);
// The opened form of the block's records, given in the order of their IDs.
QByteArray EncodeBlock(qint64 block, const std::vector<HeldView>& records);

} // namespace kv
