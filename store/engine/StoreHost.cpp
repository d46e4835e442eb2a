/*
 * Holds the one process-wide StoreHost pointer: SetStoreHost replaces it, and CurrentStoreHost
 * returns it, null until installed.
 */
#include "store/engine/StoreHost.h"

namespace kv {
namespace {
StoreHost* gHost = nullptr;
}

void SetStoreHost(StoreHost* host)
{
    gHost = host;
}

StoreHost* CurrentStoreHost()
{
    return gHost;
}

} // namespace kv
