/*
 * Opens the store in the run directory with the fixed store password, and tells whether that store
 * file exists.
 */
#include "StoreAccess.h"

#include "app/Toolkit.h"
#include "store/engine/StoreConnection.h"

#include <QFileInfo>

namespace kv {

bool OpenStore(StoreConnection& connection)
{
    return connection.Open(StorePath(RunDirectory()), QString::fromUtf8(kStorePassword));
}

bool StoreFileIsThere()
{
    return QFileInfo(StorePath(RunDirectory())).isFile();
}

} // namespace kv
