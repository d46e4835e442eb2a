#pragma once

namespace kv {

class StoreConnection;

// Opens a connection to the program's store: the run directory's store file with the
// fixed database password. Returns what Open returned.
bool OpenStore(StoreConnection& connection);

} // namespace kv
