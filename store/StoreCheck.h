#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// A problem found in a store, with its class.
struct StoreFinding
{
    enum class Class
    {
        // Something through which one user's records can reach another user or be hidden
        // from their owner: a trigger, a view, a table two users reach through letter
        // case, a table of login users that is not a plain table, an engine integrity
        // failure. A copy holding one is never restored.
        Unsafe,
        // What the program itself could leave behind: a user without a record table, a
        // record table of no user, an ID held twice. An old backup may hold it; restore
        // takes it with a warning.
        OldDamage,
    };
    Class kind;
    QString text;
};

// "unsafe" or "old damage", as the tool prints it.
QString ClassName(StoreFinding::Class kind);

struct StoreReport
{
    bool opened = false;  // the file exists and the key fits
    bool busy = false;    // not opened: another program holds the file locked
    bool intact = false;  // the integrity check passed and nothing was found
    QStringList problems; // every finding's text, or why it could not open
    QList<StoreFinding> findings;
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
// letter case, duplicate IDs), classes each finding and counts each login user's
// records. Writes nothing.
StoreReport CheckStore(const QString& path, const QString& password);

} // namespace kv
