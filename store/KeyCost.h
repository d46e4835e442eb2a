#pragma once

// The cost of deriving a sealed user's key-encryption key from the login password
// (Argon2id through libsodium).

#include <QString>

#include <cstddef>
#include <optional>

namespace kv::sealing {

// Argon2id's cost: passes over the memory, and the memory in bytes.
struct KdfCost
{
    unsigned long long passes = 0;
    std::size_t memoryBytes = 0;
};

// The cost the program gives new key texts: 3 passes over 128 MiB (RFC 9106's second
// choice with the memory doubled, while one derivation stays under half a second).
KdfCost ProgramCost();
// The lowest cost a key text may have (libsodium's lower bounds).
KdfCost LowestCost();
// The cost new key texts get in this process: ProgramCost, unless UseCost set another.
KdfCost CurrentCost();
// Sets the cost new key texts get in this process. Tests seal at LowestCost; nothing in the
// program or the store tool calls it.
void UseCost(KdfCost cost);
// Whether a cost is below the current one in passes or in memory: a key text made with it
// is made again at the current cost at its owner's next login.
bool BelowCurrentCost(KdfCost cost);
// The cost a stored key text was made with; empty when it is not one.
std::optional<KdfCost> CostOf(const QString& keyText);

} // namespace kv::sealing
