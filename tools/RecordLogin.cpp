/*
 * Shared first steps of the record commands: Parse splits the command line into an Arguments,
 * LogIn opens the store in its directory, reads the password and judges it, and ListOrSay reads
 * every record. LogIn's Login carries the session and the typed password on success, or the exit
 * code once the reason is written to err.
 */
#include "tools/RecordLogin.h"

#include "tools/PasswordInput.h"
#include "tools/Printable.h"

#include "store/UserRecords.h"
#include "store/engine/StoreConnection.h"
#include "store/engine/StoreHost.h"

#include <QDir>
#include <QFileInfo>

namespace kvtool {

// Options may stand anywhere until "--"; after it every argument is positional, so ["dir", "--",
// "--bob"] with withFile false gives the user "--bob". An option the command's Extra does not
// allow, like any other "--" word, makes the parse fail.
std::optional<Arguments> Parse(const QStringList& arguments, Extra extra, bool withFile)
{
    Arguments parsed;
    QStringList positional;
    bool options = true;
    bool layoutNext = false;
    for (const QString& argument : arguments) {
        // The word after --layout is taken as the name whatever it looks like, even "--dry-run".
        if (layoutNext) {
            parsed.layout = argument;
            layoutNext = false;
        } else if (options && extra == Extra::Layout && argument == QLatin1String("--layout"))
            layoutNext = true;
        else if (options && extra == Extra::Layout &&
                 argument.startsWith(QLatin1String("--layout=")))
            parsed.layout = argument.mid(9);
        else if (options && argument == QLatin1String("--"))
            options = false;
        else if (options && argument == QLatin1String("--password-stdin"))
            parsed.passwordFromStdin = true;
        else if (options && extra == Extra::DryRun && argument == QLatin1String("--dry-run"))
            parsed.dryRun = true;
        else if (options && extra == Extra::LowestCost &&
                 argument == QLatin1String("--lowest-cost"))
            parsed.lowestCost = true;
        else if (options && argument.startsWith(QLatin1String("--")))
            return std::nullopt;
        else
            positional << argument;
    }
    // A --layout with no word after it, or the wrong number of positional arguments, fails the
    // parse.
    if (layoutNext || positional.size() != (withFile ? 3 : 2))
        return std::nullopt;
    parsed.directory = positional[0];
    parsed.user = positional[1];
    if (withFile)
        parsed.file = positional[2];
    return parsed;
}

QString VerdictText(kv::LoginVerdict verdict, const QString& user)
{
    switch (verdict) {
    case kv::LoginVerdict::NotCreated:
        return QStringLiteral("there is no login user named %1").arg(Printable(user));
    case kv::LoginVerdict::NoName:
        return QStringLiteral("a login user name is needed");
    case kv::LoginVerdict::WrongPassword:
        return QStringLiteral("wrong password for login user %1").arg(Printable(user));
    case kv::LoginVerdict::NoPassword:
        return QStringLiteral("a password is needed");
    case kv::LoginVerdict::Accepted:
        break;
    }
    return {};
}

Login LogIn(kv::StoreConnection& connection, const Arguments& arguments, QTextStream& err)
{
    // Failures before the password is asked map to kUsage for a missing directory and kFileState
    // for a store that is absent or does not open.
    if (!QFileInfo(arguments.directory).isDir()) {
        err << "keyvora-store: " << Printable(arguments.directory) << " is not a directory\n";
        return {nullptr, kUsage, {}};
    }
    const QString store = kv::StorePath(QDir(arguments.directory).absolutePath());
    if (!QFileInfo::exists(store)) {
        err << "keyvora-store: " << Printable(store) << " does not exist\n";
        return {nullptr, kFileState, {}};
    }
    if (!connection.Open(store, QString::fromLatin1(kv::kStorePassword))) {
        err << "keyvora-store: cannot open " << Printable(store) << ": "
            << Printable(connection.LastStatus().reason) << "\n";
        return {nullptr, kFileState, {}};
    }
    QString password;
    QString error;
    // Flushed so that any text already written to err appears before the password prompt.
    err.flush();
    // A password that cannot be read counts as a usage error (kUsage).
    if (!ReadPassword(arguments.passwordFromStdin, arguments.user, &password, &error)) {
        err << "keyvora-store: " << error << "\n";
        return {nullptr, kUsage, {}};
    }
    const kv::StoreOutcome<kv::LoginAttempt> attempt =
        kv::LoginUsers(connection).JudgeLogin(arguments.user, password);
    if (!attempt.ok()) {
        err << "keyvora-store: cannot read the login users: " << Printable(attempt.status.reason)
            << "\n";
        return {nullptr, kFailed, {}};
    }
    if (attempt->verdict != kv::LoginVerdict::Accepted) {
        // The password is wiped as soon as it is refused; on success Login keeps it, and its
        // destructor wipes it.
        kv::Wipe(password);
        err << "keyvora-store: " << VerdictText(attempt->verdict, arguments.user) << "\n";
        return {nullptr, kRefused, {}};
    }
    return {attempt->session, kOk, password};
}

std::optional<QList<kv::Record>> ListOrSay(kv::UserRecords& records, QTextStream& err)
{
    const kv::StoreOutcome<QList<kv::Record>> listed = records.List();
    if (!listed.ok()) {
        err << "keyvora-store: cannot read the records: " << Printable(listed.status.reason)
            << "\n";
        return std::nullopt;
    }
    return *listed;
}

} // namespace kvtool
