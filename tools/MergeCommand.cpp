/*
 * Runs the merge command. The arguments are rearranged for Parse, the user logs into the local
 * store, and the other store file is opened as a copy. The same login user is then judged there,
 * with a second password asked for when the first is wrong. The user's records are merged next and
 * counted, and after that the login users themselves. Failures up to and including the records
 * merge report "Nothing was changed". A failure while merging login users is reported after the
 * record counts are already printed.
 */
#include "tools/MergeCommand.h"

#include "tools/PasswordInput.h"
#include "tools/Printable.h"
#include "tools/RecordLogin.h"

#include "store/LoginUserMerge.h"
#include "store/LoginUsers.h"
#include "store/UserRecords.h"
#include "store/engine/Provision.h"
#include "store/engine/StoreConnection.h"

#include <QFileInfo>

#include <algorithm>

namespace kvtool {
namespace {

// DIR OTHER USER as Parse reads DIR USER FILE: the second and third of the arguments that
// are not options trade places ("--" ends the options).
QStringList AsDirUserFile(QStringList arguments)
{
    // These are indices into arguments, so the swap moves the values in place and leaves the
    // options where they stand.
    QList<qsizetype> positional;
    bool options = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Only the first "--" ends the options; after it, arguments beginning with "--" count as
        // positional too.
        if (options && arguments[i] == QLatin1String("--"))
            options = false;
        else if (!options || !arguments[i].startsWith(QLatin1String("--")))
            positional << i;
    }
    // For example, "d other.mdb ann --password-stdin" becomes "d ann other.mdb --password-stdin".
    // With any other count the list is unchanged and Parse refuses it.
    if (positional.size() == 3)
        arguments.swapItemsAt(positional[1], positional[2]);
    return arguments;
}

} // namespace

int Merge(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const std::optional<Arguments> parsed = Parse(AsDirUserFile(arguments), Extra::None);
    if (!parsed) {
        err << "usage: keyvora-store merge DIR OTHER USER [--password-stdin]\n"
               "  (with --password-stdin, a second line gives the other copy's password when it "
               "differs)\n";
        return kUsage;
    }
    // The path is made absolute so that messages name the full path.
    const QString other = QFileInfo(parsed->file).absoluteFilePath();
    if (!QFileInfo(other).isFile()) {
        err << "keyvora-store: " << Printable(other) << " is not a store file\n";
        return kFileState;
    }
    kv::StoreConnection connection;
    // The local login comes first; its exit code is returned unchanged when it fails.
    const Login login = LogIn(connection, *parsed, err);
    if (!login.session)
        return login.exitCode;
    const QString user = Printable(parsed->user);
    kv::StoreConnection otherConnection;
    if (!otherConnection.OpenCopy(other, QString::fromLatin1(kv::kStorePassword))) {
        err << "keyvora-store: cannot open " << Printable(other) << ": "
            << Printable(otherConnection.LastStatus().reason) << "\n";
        return kFileState;
    }
    // The password accepted by the local store is tried first.
    kv::StoreOutcome<kv::LoginAttempt> there =
        kv::LoginUsers(otherConnection).JudgeLogin(parsed->user, login.password);
    // Sealed apart, or with a password changed since: that copy's own password is asked for
    // (the next line of standard input), never skipped.
    if (there.ok() && there->verdict == kv::LoginVerdict::WrongPassword) {
        QString otherPassword;
        QString error;
        if (!ReadPassword(
                parsed->passwordFromStdin, parsed->user, &otherPassword, &error,
                QStringLiteral("Password of login user %1 in the other copy: ").arg(user))) {
            err << "keyvora-store: the other copy does not let " << user
                << " in with this password, and its own password could not be read: " << error
                << "\nNothing was changed.\n";
            return kRefused;
        }
        // The second verdict replaces the first, and the other password is wiped as soon as it has
        // been judged.
        there = kv::LoginUsers(otherConnection).JudgeLogin(parsed->user, otherPassword);
        kv::Wipe(otherPassword);
    }
    // Any verdict other than Accepted, including a second WrongPassword, or a store error is
    // kRefused.
    if (!there.ok() || there->verdict != kv::LoginVerdict::Accepted) {
        err << "keyvora-store: the other copy does not let " << user << " in with this password: "
            << (there.ok() ? VerdictText(there->verdict, parsed->user)
                           : Printable(there.status.reason))
            << "\nNothing was changed.\n";
        return kRefused;
    }
    // The local records are merged from the other copy's records under that copy's own session.
    const kv::StoreOutcome<kv::MergePlan> plan =
        kv::UserRecords(connection, login.session)
            .MergeFrom(kv::UserRecords(otherConnection, there->session));
    if (!plan.ok()) {
        err << "keyvora-store: cannot merge the records of " << user << ": "
            << Printable(plan.status.reason) << "\nNothing was changed.\n";
        return kFailed;
    }
    // Counts the changes whose earlier version went to history rather than being replaced.
    const auto kept = std::count_if(plan->changed.cbegin(), plan->changed.cend(),
                                    [](const kv::MergePlan::Change& c) { return c.toHistory; });
    out << "merged the records of " << user << " from " << Printable(other) << ": "
        << plan->added.size() << " added, " << plan->changed.size() << " changed (" << kept
        << " earlier versions kept in their history), " << plan->deleted.size() << " deleted\n";
    // Then the login users themselves, in a transaction of their own.
    const kv::StoreOutcome<kv::LoginUserMerge> users =
        kv::MergeLoginUsers(connection, otherConnection, parsed->user);
    if (!users.ok()) {
        err << "keyvora-store: the login users were not merged: " << Printable(users.status.reason)
            << "\n";
        return kFailed;
    }
    // Names are joined with ", " and passed through Printable.
    const auto names = [](const QStringList& list) { return Printable(list.join(", ")); };
    if (!users->added.isEmpty())
        out << "login users added with their records: " << names(users->added) << "\n";
    if (!users->deleted.isEmpty())
        out << "login users deleted (deleted in the other copy later): " << names(users->deleted)
            << "\n";
    if (!users->passwordTaken.isEmpty())
        out << "passwords taken from the other copy (changed later there): "
            << names(users->passwordTaken) << "\n";
    if (!users->clashing.isEmpty())
        out << "login users not added (a name here differs only in letter case): "
            << names(users->clashing) << "\n";
    // Empty lists print nothing, and the result is kOk either way.
    return kOk;
}

} // namespace kvtool
