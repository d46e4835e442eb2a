#pragma once

namespace kv {

class StoreConnection;

// Opens a connection to the program's store: the run directory's store file with the
// fixed database password. Returns what Open returned.
bool OpenStore(StoreConnection& connection);
// Whether the program's store file is there (a regular file), whatever it holds.
bool StoreFileIsThere();

} // namespace kv
