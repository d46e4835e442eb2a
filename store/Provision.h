#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// The statements that make an empty store: the table of login users, whose names
// compare without regard to letter case.
QStringList EmptyStoreSchema();

// Creates an empty store at the path, keyed with the password. Refuses a path where
// anything exists; leaves nothing behind on failure. The reason goes to *error.
bool CreateEmptyStore(const QString& path, const QString& password, QString* error = nullptr);

struct StoreReport
{
    bool opened = false;  // the file exists and the key fits
    bool intact = false;  // the integrity check passed and nothing foreign was found
    QStringList problems; // what the checks found, or why it could not open
    struct User
    {
        QString name;
        qint64 records = -1; // -1: the user has no record table
        bool sealed = false; // the records only the user's login password opens
    };
    QList<User> users;
};

// Opens an existing store, runs the engine's integrity check, looks for what the program
// never makes (triggers, views, record tables of no user, users sharing a table through
// letter case, duplicate IDs) and counts each login user's records. Writes nothing.
StoreReport CheckStore(const QString& path, const QString& password);

} // namespace kv
