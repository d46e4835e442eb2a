#pragma once

// One judgement of a store's content, shared by check and restore. Internal to store/
// (it takes an engine handle); the findings themselves are public in Provision.h.

#include "store/StoreCheck.h"

struct sqlite3;

namespace kv {

// Runs the engine's integrity check, reads the login users and counts their records
// (into *users), and looks at the schema for what the program never makes. Every finding
// names the problem and its class. Reads only.
QList<StoreFinding> JudgeStore(sqlite3* db, QList<StoreReport::User>* users);

// True when one of the findings is unsafe.
bool AnyUnsafe(const QList<StoreFinding>& findings);

} // namespace kv
