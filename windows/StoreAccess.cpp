#include "StoreAccess.h"

#include "app/Toolkit.h"
#include "store/engine/StoreConnection.h"

namespace kv {

bool OpenStore(StoreConnection& connection)
{
    return connection.Open(StorePath(RunDirectory()), QString::fromUtf8(kStorePassword));
}

} // namespace kv
