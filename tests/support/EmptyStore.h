#pragma once

// An empty store for a test, as a copy of one made once per test program: a store the
// program makes derives its key from a salt of its own, which costs a twentieth of a
// second, and a window test makes dozens. Copies share the salt, so the key is derived
// once. Tests of making a store call kv::CreateEmptyStore itself.

#include "store/engine/Provision.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

namespace kvtest {

inline bool CopyOfEmptyStore(const QString& path, const QString& password)
{
    static QByteArray made;
    static QString madeWith;
    if (made.isEmpty() || madeWith != password) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("empty"));
        QFile reader(file);
        if (!dir.isValid() || !kv::CreateEmptyStore(file, password) ||
            !reader.open(QIODevice::ReadOnly))
            return false;
        made = reader.readAll();
        madeWith = password;
    }
    // Made as the program makes a store: a new file, for its owner only.
    QFile copy(path);
    return copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
           copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
           copy.write(made) == made.size() && copy.flush();
}

} // namespace kvtest
