#pragma once

// The statement dialect the program speaks, turned into the engine's: long-text column
// types keep text affinity. (Bracketed names become quoted identifiers through
// StoreConnection::PrepareStatement.) Internal to store/.

#include <QString>

namespace kv::dialect {

// In CREATE TABLE, a column declared NOTE or MEMO (long text) would get the engine's
// NUMERIC affinity and turn '0123' into 123; declare it "NOTE TEXT" so it keeps text
// affinity and still reports itself as long text.
QString MapLongTextTypes(const QString& statement);

} // namespace kv::dialect
