#pragma once

// What every record command of keyvora-store starts with: its arguments, and the login of
// the user it acts for, judged as the login window judges it.

#include "store/LoginUsers.h"
#include "store/Record.h"
#include "store/SecretKey.h"
#include "store/Session.h"
#include "tools/BackupCommands.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <memory>
#include <optional>

namespace kv {
class StoreConnection;
class UserRecords;
} // namespace kv

namespace kvtool {

struct Arguments
{
    QString directory;
    QString user;
    QString file;
    bool passwordFromStdin = false;
    bool dryRun = false;
    bool lowestCost = false;
    QString layout; // --layout NAME (or --layout=NAME)
};

enum class Extra
{
    None,
    DryRun,
    LowestCost,
    Layout
};

// What LogIn gives: on success the login; otherwise the exit code, the reason written to
// err.
struct Login
{
    std::shared_ptr<kv::Session> session; // the login, with the key of a sealed user
    int exitCode = kOk;
    QString password; // as typed, for sealing and unsealing

    ~Login() { kv::Wipe(password); }
};

// DIR USER FILE (DIR USER without a file, for seal, unseal and report) with the options
// anywhere; "--" ends the options, so a user may be named like one. `extra` is the one
// further option the command takes.
std::optional<Arguments> Parse(const QStringList& arguments, Extra extra, bool withFile = true);
// A login verdict in the tool's words.
QString VerdictText(kv::LoginVerdict verdict, const QString& user);
// Opens the store in the directory, asks for the user's password and judges it.
Login LogIn(kv::StoreConnection& connection, const Arguments& arguments, QTextStream& err);
// Every record of the user; empty, with the reason said, when they cannot be read.
std::optional<QList<kv::Record>> ListOrSay(kv::UserRecords& records, QTextStream& err);

} // namespace kvtool
