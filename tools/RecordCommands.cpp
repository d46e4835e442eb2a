/*
 * Carries out the export, import, seal and unseal, check, report and one-time-code commands of
 * keyvora-store. Each one parses its arguments with Parse, logs the user in with LogIn over its
 * own StoreConnection, then builds kv::UserRecords from that connection and the login's session
 * and works through it, writing results to out and every failure to err. Checks that need no
 * password (the export file already there, the import file read, parsed and checked) run before
 * LogIn, so a doomed command never asks for one. Each returns kOk or one of kUsage, kFileState,
 * kRefused and kFailed.
 */
#include "tools/RecordCommands.h"

#include "tools/RecordLogin.h"

#include "tools/BackupCommands.h"
#include "tools/Printable.h"
#include "transfer/CsvAccounts.h"
#include "transfer/RecordTransfer.h"

#include "store/KeyCost.h"
#include "store/LoginUsers.h"
#include "store/OneTimeCode.h"
#include "store/PasswordHealth.h"
#include "store/SecretKey.h"
#include "store/UserRecords.h"
#include "store/engine/StoreConnection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace kvtool {
namespace {

// "3, 7, 12" for the first few lines, then how many more.
QString LineList(const QList<int>& lines)
{
    constexpr int kShown = 10;
    QStringList shown;
    for (qsizetype i = 0; i < lines.size() && i < kShown; ++i)
        shown << QString::number(lines[i]);
    QString text = shown.join(QStringLiteral(", "));
    if (lines.size() > kShown)
        text += QStringLiteral(" and %1 more").arg(lines.size() - kShown);
    return text;
}

} // namespace

int Export(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const std::optional<Arguments> parsed = Parse(arguments, Extra::Layout);
    // No --layout means the Keyvora layout; a name ExportLayoutNamed does not know gives no layout
    // and so the usage text, as does a command line Parse refuses.
    const std::optional<kvcsv::ExportLayout> layout = parsed && !parsed->layout.isEmpty()
                                                          ? kvcsv::ExportLayoutNamed(parsed->layout)
                                                          : kvcsv::ExportLayout::Keyvora;
    if (!parsed || !layout) {
        err << "usage: keyvora-store export DIR USER FILE [--password-stdin] "
               "[--layout keyvora|bitwarden|keepassxc]\n";
        return kUsage;
    }
    const QString file = QFileInfo(parsed->file).absoluteFilePath();
    // Checked before the login so that no password is asked for an export that cannot be written;
    // isSymLink also catches a dangling link, which exists() reports as absent since it follows
    // the link.
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) {
        err << "keyvora-store: " << Printable(file) << " already exists; it was left untouched\n";
        return kFileState;
    }
    kv::StoreConnection connection;
    const Login login = LogIn(connection, *parsed, err);
    if (!login.session)
        return login.exitCode;
    kv::UserRecords records(connection, login.session);
    // The same rule as the window's: this login's own password, judged once more.
    const kv::StoreOutcome<kv::LoginVerdict> may = records.MayExport(login.password);
    if (!may.ok()) {
        err << "keyvora-store: cannot check the password: " << Printable(may.status.reason)
            << "\nNo file was written.\n";
        return kFailed;
    }
    if (*may != kv::LoginVerdict::Accepted) {
        err << "keyvora-store: " << VerdictText(*may, parsed->user) << "\nNo file was written.\n";
        return kRefused;
    }
    // The file can still appear between the check above and the write, so FileExists is told as
    // before, with the same exit code.
    const kvtransfer::ExportResult done = kvtransfer::ExportRecords(records, file, false, *layout);
    switch (done.kind) {
    case kvtransfer::ExportResult::Kind::Done:
        break;
    case kvtransfer::ExportResult::Kind::FileExists:
        err << "keyvora-store: " << Printable(file) << " already exists; it was left untouched\n";
        return kFileState;
    case kvtransfer::ExportResult::Kind::FileFailed:
        err << "keyvora-store: cannot write " << Printable(file) << ": " << done.reason << "\n";
        return kFailed;
    case kvtransfer::ExportResult::Kind::StoreFailed:
        err << "keyvora-store: cannot read the records: " << Printable(done.status.reason)
            << "\nNo file was written.\n";
        return kFailed;
    }
    out << "exported " << done.records << " record(s) of " << Printable(parsed->user) << " to "
        << Printable(file) << "\n";
    return kOk;
}

int Import(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const std::optional<Arguments> parsed = Parse(arguments, Extra::DryRun);
    if (!parsed) {
        err << "usage: keyvora-store import DIR USER FILE [--dry-run] [--password-stdin]\n";
        return kUsage;
    }
    const QString file = QFileInfo(parsed->file).absoluteFilePath();
    // Read whole, parsed, the file takes some seven times its size in memory: a file
    // larger than any list of accounts is refused before it is read, and the read stops
    // at the bound should it grow meanwhile. Only a regular file is opened.
    const kvtransfer::ImportFile input = kvtransfer::ReadImportFile(file);
    // Every kind of file that is not regular ends the same way, with kFileState and the kind
    // named.
    const auto notAFile = [&](const char* what) {
        err << "keyvora-store: " << Printable(file) << " is " << what
            << ", not a file; nothing was read\n";
        return kFileState;
    };
    switch (input.kind) {
    case kvtransfer::ImportFile::Kind::Read:
        break;
    case kvtransfer::ImportFile::Kind::Missing:
        err << "keyvora-store: cannot read " << Printable(file) << ": no such file\n";
        return kFileState;
    case kvtransfer::ImportFile::Kind::Unreadable:
        err << "keyvora-store: cannot read " << Printable(file) << ": " << input.reason << "\n";
        return kFileState;
    case kvtransfer::ImportFile::Kind::Directory:
        return notAFile("a directory");
    case kvtransfer::ImportFile::Kind::Fifo:
        return notAFile("a FIFO (named pipe)");
    case kvtransfer::ImportFile::Kind::Device:
        return notAFile("a device");
    case kvtransfer::ImportFile::Kind::Socket:
        return notAFile("a socket");
    // The bound in the message is kMaxImportBytes in whole MiB, the remainder dropped; this case
    // returns kFailed, not kFileState.
    case kvtransfer::ImportFile::Kind::TooLarge:
        err << "keyvora-store: " << Printable(file) << " is larger than "
            << kvcsv::kMaxImportBytes / (1024 * 1024) << " MiB, too large for a list of accounts; "
            << "refused\nNothing was added.\n";
        return kFailed;
    }
    // A parse error names its line and stops the command before any login, so nothing can have
    // been added.
    const kvcsv::Accounts read = kvcsv::ReadAccounts(input.bytes, parsed->user);
    if (!read.ok()) {
        err << "keyvora-store: " << Printable(file) << " line " << read.errorLine << ": "
            << Printable(read.error) << "\nNothing was added.\n";
        return kFailed;
    }

    // What the windows would refuse to store is refused here too, with its line: a NUL
    // would cut the value short and leave a record no window can change.
    for (const kvcsv::Account& account : read.accounts) {
        // Every account is checked before anything is stored: the first one that fails stops the
        // import with its line, and no row is added.
        const kv::StoreStatus storable = kv::CheckStorable(kv::FieldTexts(account.record));
        if (!storable.ok()) {
            err << "keyvora-store: " << Printable(file) << " line " << account.line
                << ": a value holds a NUL character, which cannot be stored (" << storable.reason
                << ")\nNothing was added.\n";
            return kFailed;
        }
    }

    // The login comes only after the whole file passed, so a file that would be refused never asks
    // for a password.
    kv::StoreConnection connection;
    const Login login = LogIn(connection, *parsed, err);
    if (!login.session)
        return login.exitCode;

    kv::UserRecords records(connection, login.session);
    // AddAccounts returns the added (or, with dryRun, would-be) records and the lines of the rows
    // it did not add; both runs print the same lists below.
    const kv::StoreOutcome<kvtransfer::ImportSummary> done =
        kvtransfer::AddAccounts(records, read, parsed->dryRun);
    if (!done.ok()) {
        err << "keyvora-store: " << (parsed->dryRun ? "cannot preview the import: " : "")
            << Printable(done.status.reason) << "\nNothing was added.\n";
        return kFailed;
    }
    const QString user = Printable(parsed->user);
    if (parsed->dryRun) {
        out << "dry run: would add " << done->added.size() << " record(s) to " << user
            << " (passwords not shown):\n";
        // Each would-be record shows its ID and then every field of kRecordFields not marked
        // secret, read through the field's member pointer.
        for (const kv::Record& record : done->added) {
            out << "  " << record.id;
            for (const kv::RecordField& field : kv::kRecordFields)
                if (!field.secret)
                    out << "  " << Printable(record.*field.text);
            out << "\n";
        }
    } else if (done->added.isEmpty()) {
        out << "added no record to " << user << "\n";
    } else {
        // The first and last of the added records give the range of IDs shown.
        out << "added " << done->added.size() << " record(s) to " << user << ", IDs "
            << done->added.first().id << " to " << done->added.last().id << "\n";
    }
    // The program keeps no record without an account user name and a password, and
    // other keepers' notes, aliases and cards are no accounts: such rows are counted.
    const auto skipped = [&](const QList<int>& lines, const char* why) {
        // A reason with no lines prints nothing.
        if (!lines.isEmpty())
            out << "skipped " << lines.size() << " row(s) " << why << " (lines " << LineList(lines)
                << ")\n";
    };
    skipped(done->duplicates, "already held");
    // Joined rows get their own wording since what they bring is merged into held records rather
    // than dropped.
    if (!done->joined.isEmpty())
        out << done->joined.size()
            << " row(s) are accounts already held: what they bring joins those records, none "
               "added (lines "
            << LineList(done->joined) << ")\n";
    skipped(done->notALogin, "that are not logins (notes, aliases, cards)");
    skipped(done->noPassword, "without a password");
    skipped(done->noName, "with a password but no account user name");
    // One line per column that was not kept, each with the lines it appeared on.
    for (const kvtransfer::ImportSummary::Unkept& column : done->unkept)
        out << "not kept: column " << Printable(column.column) << " (lines "
            << LineList(column.lines) << ")\n";
    if (!done->spacedPasswords.isEmpty())
        out << done->spacedPasswords.size()
            << " password(s) begin or end with a space, kept as written (lines "
            << LineList(done->spacedPasswords) << ")\n";
    // Only a dry run says that nothing was changed; a real import has said what it added.
    if (parsed->dryRun)
        out << "nothing was changed\n";
    return kOk;
}

// One body serves both commands: seal picks the command's name, the option it takes and which
// UserRecords call is made.
int Seal(const QStringList& arguments, bool seal, QTextStream& out, QTextStream& err)
{
    const char* command = seal ? "seal" : "unseal";
    // No FILE argument, and --lowest-cost only for seal: given to unseal it is an unknown option
    // and so the usage text.
    const std::optional<Arguments> parsed =
        Parse(arguments, seal ? Extra::LowestCost : Extra::None, false);
    if (!parsed) {
        err << "usage: keyvora-store " << command << " DIR USER [--password-stdin]"
            << (seal ? " [--lowest-cost]" : "") << "\n";
        return kUsage;
    }
    // Quick sealing for throw-away stores (tests, trials): the key text gets the lowest cost
    // a login accepts, and the program raises it at the user's next login in the window.
    // Unsealing drops the key text, so the login does not raise its cost first.
    if (parsed->lowestCost || !seal)
        kv::sealing::UseCost(kv::sealing::LowestCost());
    kv::StoreConnection connection;
    const Login login = LogIn(connection, *parsed, err);
    if (!login.session)
        return login.exitCode;
    const QString user = Printable(parsed->user);
    // A user already in the asked state is left as is with kOk, so running seal twice changes
    // nothing the second time.
    if (login.session->Sealed() == seal) {
        out << "the records of " << user << " are " << (seal ? "sealed" : "plain")
            << " already; nothing was changed\n";
        return kOk;
    }
    kv::UserRecords records(connection, login.session);
    // Both calls take the password kept in Login, as typed, not anything from the session.
    const kv::StoreStatus done =
        seal ? records.Seal(login.password) : records.Unseal(login.password);
    if (!done.ok()) {
        err << "keyvora-store: cannot " << command << " the records of " << user << ": "
            << Printable(done.reason) << "\nNothing was changed.\n";
        return kFailed;
    }
    if (seal)
        out << "sealed the records of " << user
            << "; only the login password opens them now, and a forgotten password cannot be "
               "recovered\n";
    else
        out << "unsealed the records of " << user << "; they are stored plain again\n";
    return kOk;
}

// Logs the user in with the password always read from standard input, then proves three things in
// turn, stopping at the first that fails: every record opens through Walk, every record's further
// fields open through AllExtras, and the record list check finds nothing.
int CheckOpens(const QString& directory, const QString& user, QTextStream& out, QTextStream& err)
{
    Arguments arguments;
    arguments.directory = directory;
    arguments.user = user;
    arguments.passwordFromStdin = true;
    kv::StoreConnection connection;
    const Login login = LogIn(connection, arguments, err);
    if (!login.session)
        return login.exitCode;
    // Walk's callback only counts; the count is printed once all records have opened.
    qint64 opened = 0;
    const kv::StoreStatus walked =
        kv::UserRecords(connection, login.session).Walk([&opened](const kv::RecordUtf8&) {
            ++opened;
        });
    if (!walked.ok()) {
        err << "keyvora-store: the records of " << Printable(user)
            << " do not all open: " << Printable(walked.reason) << "\n";
        return kFailed;
    }
    // A second UserRecords over the same connection and session serves the further fields and the
    // record list check.
    kv::UserRecords records(connection, login.session);
    const kv::StoreOutcome<QHash<QString, kv::RecordExtras>> extras = records.AllExtras();
    if (!extras.ok()) {
        err << "keyvora-store: the further fields of " << Printable(user)
            << " do not all open: " << Printable(extras.status.reason) << "\n";
        return kFailed;
    }
    out << "  " << Printable(user) << ": " << opened << " record(s) "
        << (login.session->Sealed() ? "open with the password" : "are plain") << ", "
        << extras->size() << " with further fields\n";
    // A sealed user's records against the list kept with their key.
    const kv::StoreOutcome<kv::RecordListFindings> found = records.CheckRecordList();
    // A check that cannot run fails the same way as one that finds a difference, both with
    // kFailed.
    if (!found.ok() || !found->IsEmpty()) {
        err << "keyvora-store: the records of " << Printable(user)
            << " are not the ones this program left:";
        if (!found.ok())
            err << " " << Printable(found.status.reason);
        else {
            // Prints a non-empty list of IDs after its label, ending with a semicolon; an empty
            // one prints nothing.
            const auto ids = [&err](const char* what, const QStringList& list) {
                if (!list.isEmpty())
                    err << " " << what << " " << list.join(QStringLiteral(", ")) << ";";
            };
            ids("deleted:", found->missing);
            ids("put back older:", found->older);
            ids("back after deletion:", found->unlisted);
            if (found->unreadable)
                err << " the list of records does not open;";
        }
        err << "\n";
        return kFailed;
    }
    return kOk;
}

int Report(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    const std::optional<Arguments> parsed = Parse(arguments, Extra::None, false);
    if (!parsed) {
        err << "usage: keyvora-store report DIR USER [--password-stdin]\n";
        return kUsage;
    }
    kv::StoreConnection connection;
    const Login login = LogIn(connection, *parsed, err);
    if (!login.session)
        return login.exitCode;
    kv::UserRecords records(connection, login.session);
    // ListOrSay has already written the reason when it gives nothing.
    const std::optional<QList<kv::Record>> listed = ListOrSay(records, err);
    if (!listed)
        return kFailed;
    out << "health check of " << listed->size() << " record(s) of " << Printable(parsed->user)
        << " (passwords not shown):\n";
    // Each line is indented two spaces plus two per depth: depth 0 gives 2 spaces, depth 2 gives
    // 6.
    for (const kv::HealthLine& line : kv::HealthOutline(kv::CheckHealth(*listed)))
        out << QString(2 + 2 * line.depth, u' ') << Printable(line.text) << "\n";
    return kOk;
}

int Code(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    // Parsed with a file slot: the third positional argument, kept in parsed->file, is the record
    // ID.
    const std::optional<Arguments> parsed = Parse(arguments, Extra::None);
    if (!parsed) {
        err << "usage: keyvora-store code DIR USER ID [--password-stdin]\n";
        return kUsage;
    }
    kv::StoreConnection connection;
    const Login login = LogIn(connection, *parsed, err);
    if (!login.session)
        return login.exitCode;
    kv::UserRecords records(connection, login.session);
    const std::optional<QList<kv::Record>> listed = ListOrSay(records, err);
    if (!listed)
        return kFailed;
    const QString id = Printable(parsed->file);
    // The ID must match exactly; the records are searched in list order.
    const auto record = std::find_if(listed->cbegin(), listed->cend(),
                                     [&](const kv::Record& r) { return r.id == parsed->file; });
    if (record == listed->cend()) {
        err << "keyvora-store: " << Printable(parsed->user) << " has no record with ID " << id
            << "\n";
        return kFailed;
    }
    const kv::StoreOutcome<kv::RecordExtras> extras = records.Extras(*record);
    if (!extras.ok()) {
        err << "keyvora-store: " << Printable(extras.status.reason) << "\n";
        return kFailed;
    }
    // The code is computed for the current time in whole seconds since the epoch; no code comes
    // when the record keeps none or keeps a kind CodeAt does not compute.
    const std::optional<kv::otp::Code> code =
        kv::otp::CodeAt(extras->oneTimeCode, QDateTime::currentSecsSinceEpoch());
    if (!code) {
        err << "keyvora-store: record " << id
            << (extras->oneTimeCode.isEmpty() ? " keeps no one-time code"
                                              : " keeps a one-time code of a kind that gives no "
                                                "code here")
            << "\n";
        return kFailed;
    }
    // Only the digits go to standard output, so that a caller capturing it gets the code alone;
    // the time left goes to err.
    out << code->digits << "\n";
    err << "valid for " << code->secondsLeft << " s more\n";
    return kOk;
}

} // namespace kvtool
