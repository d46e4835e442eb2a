/*
 * Supplies the statements of an empty store, a single management table of users and passwords, and
 * creates a new store from them through the engine.
 */
#include "store/engine/Provision.h"

#include "store/engine/Engine.h"

namespace kv {

QStringList EmptyStoreSchema()
{
    return {QStringLiteral("CREATE TABLE management (username TEXT COLLATE NOCASE, "
                           "password1 TEXT, password2 TEXT)")};
}

bool CreateEmptyStore(const QString& path, const QString& password, QString* error)
{
    return engine::CreateNew(path, password, EmptyStoreSchema(), error);
}

} // namespace kv
