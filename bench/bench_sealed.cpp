// A sealed login user at 100,000 records, against the same records plain.
//
// - Login: LoginWindow::AttemptLogin with the typed name and password until MainWindow is
//   shown and painted, in-process on the offscreen platform, for the plain user and the
//   sealed one on copies of one store; the sealed login is given as the key derivation
//   (one Argon2id run, timed alone beside it) plus the rest, and the rest is set against
//   the plain login.
// - Sealing: UserRecords::Seal (derivation, every value sealed, the rows rewritten in one
//   transaction, the file rebuilt), against the floor: the same rows rewritten with their
//   own texts in one transaction through the same statement.
// - Password change: LoginUsers::CheckPassword then ChangePassword, at 1,000 and at
//   100,000 records; the floor is the derivation, which the change runs twice.
//
//   bench_sealed [RECORDS]     default: 100000

#include "BenchSupport.h"
#include "support/Controls.h"

#include "app/ListView.h"
#include "app/Toolkit.h"
#include "store/LoginUsers.h"
#include "store/UserRecords.h"
#include "windows/LoginFlow.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"
#include "windows/StoreAccess.h"

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace kvbench;
using kvtest::Control;

namespace {

// LoginMs makes kRuns + 1 attempts and drops the first, so each login median is taken over five
// timed runs.
constexpr int kRuns = 5;

// Spins the event loop until the window's native handle exists and is exposed, giving up after
// 5000 ms. A null window skips the loop. One more pass then handles the events the exposure
// queued, so the first paint falls inside the caller's timing.
void WaitShownAndPainted(QWidget* window)
{
    const Clock::time_point start = Clock::now();
    while (window && !(window->windowHandle() && window->windowHandle()->isExposed()) &&
           MillisecondsSince(start) < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The session is shared with UserRecords by the callers. It is null whenever JudgeLogin rejects
// the user or password.
std::shared_ptr<kv::Session> LogIn(kv::StoreConnection& connection)
{
    const auto attempt = kv::LoginUsers(connection).JudgeLogin(kUser, kUserPassword);
    return attempt.ok() ? attempt->session : nullptr;
}

// Only the UserRecords::Seal call is timed, not the open or the login before it. If either of
// those fails, it returns false and leaves *ms untouched.
bool Seal(const QString& directory, double* ms = nullptr)
{
    kv::StoreConnection connection;
    if (!connection.Open(kv::StorePath(directory), StorePassword()))
        return false;
    const std::shared_ptr<kv::Session> session = LogIn(connection);
    if (!session)
        return false;
    bool ok = false;
    const double took =
        TimeMs([&] { ok = kv::UserRecords(connection, session).Seal(kUserPassword).ok(); });
    if (ms)
        *ms = took;
    return ok;
}

// The floor of sealing: every row rewritten with its own texts in one transaction.
double RewriteTable(const QString& directory)
{
    kv::StoreConnection connection;
    if (!connection.Open(kv::StorePath(directory), StorePassword()))
        return -1;
    // The timed span covers reading every row into memory as well as the rewrite and commit. The
    // walk finishes before the first update is issued.
    return TimeMs([&] {
        connection.BeginWrite();
        std::vector<std::array<QByteArray, 4>> rows;
        connection.Walk(kv::statements::RecordRows(kUser), [&](kv::RowView& row) {
            // Columns 1, 4, 5 and 6 are kept as raw bytes. Column 1 lands in r[0].
            rows.push_back({row.Utf8(1).toByteArray(), row.Utf8(4).toByteArray(),
                            row.Utf8(5).toByteArray(), row.Utf8(6).toByteArray()});
            return true;
        });
        connection.ExecuteForEach(kv::statements::RecordTextsUpdateParameters(kUser),
                                  qsizetype(rows.size()), [&](qsizetype k, QStringList& values) {
                                      const auto& r = rows[std::size_t(k)];
                                      // The three texts are appended first and column 1 last. The
                                      // texts are decoded as UTF-8; column 1 is decoded as
                                      // Latin-1.
                                      values << QString::fromUtf8(r[1]) << QString::fromUtf8(r[2])
                                             << QString::fromUtf8(r[3])
                                             << QString::fromLatin1(r[0]);
                                  });
        connection.Commit();
    });
}

// Pointing the run directory elsewhere and reopening the connection lets one LoginWindow be
// measured against the plain store and then the sealed one.
double LoginMs(kv::LoginWindow* login, const QString& directory, int records)
{
    kv::SetRunDirectory(directory);
    login->ReopenConnection();
    std::vector<double> times;
    for (int run = 0; run <= kRuns; ++run) {
        Control<QLineEdit>(login, "用户名_编辑框")->setText(kUser);
        Control<QLineEdit>(login, "口令_编辑框")->setText(kUserPassword);
        // Delivers the edits' pending events before the clock starts, so typing cost stays out of
        // the measured login.
        QCoreApplication::processEvents();
        const Clock::time_point start = Clock::now();
        login->AttemptLogin();
        kv::MainWindow* main = kv::AliveWindow<kv::MainWindow>();
        WaitShownAndPainted(main);
        const double shown = MillisecondsSince(start);
        // A missing MainWindow or a wrong row count makes the whole measurement -1 rather than a
        // misleading time.
        if (!main || Control<kv::ListView>(main, "主界面_超级列表框")->RowCount() != records) {
            std::fprintf(stderr, "the login did not list %d records\n", records);
            return -1;
        }
        if (run > 0)
            times.push_back(shown);
        // Any deletions that ReturnToLogin deferred are carried out here, before the next run's
        // clock starts.
        main->ReturnToLogin();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return Median(times);
}

double DerivationMs(const QString& directory)
{
    kv::StoreConnection connection;
    connection.Open(kv::StorePath(directory), StorePassword());
    // The stored key text is fetched once, outside the timing, so the median holds only the
    // judgement itself.
    const QString keyText = kv::LoginUsers(connection).LookUp(kUser)->password;
    return MedianMs(kRuns, [&] {
        // The login's check of a sealed user is exactly this: one derivation, one unwrap.
        kv::JudgeAgainst({kUser, keyText}, kUser, kUserPassword);
    });
}

// The process's CPU time so far (every thread), in ms.
double ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Seconds and nanoseconds become milliseconds. For example, 2 s and 500,000,000 ns give 2000 +
    // 500 = 2500 ms.
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The store layer alone: every record walked through UserRecords (opened, for the sealed);
// *cpuMs gets the CPU time of one walk over every thread (the median run's).
double WalkMs(const QString& directory, double* cpuMs = nullptr)
{
    kv::StoreConnection connection;
    connection.Open(kv::StorePath(directory), StorePassword());
    const std::shared_ptr<kv::Session> session = LogIn(connection);
    kv::UserRecords records(connection, session);
    // Each record's password size is summed, so every callback touches the record it is given. The
    // total is never printed.
    qint64 bytes = 0;
    std::vector<double> cpu;
    const double wall = MedianMs(kRuns, [&] {
        const double before = ProcessCpuMs();
        records.Walk([&bytes](const kv::RecordUtf8& r) { bytes += r.password.size(); });
        // CPU time is taken per run and its median reported on its own. It may come from a
        // different run than the wall-clock median.
        cpu.push_back(ProcessCpuMs() - before);
    });
    if (cpuMs)
        *cpuMs = Median(cpu);
    return wall;
}

double PasswordChangeMs(const QString& directory)
{
    kv::StoreConnection connection;
    connection.Open(kv::StorePath(directory), StorePassword());
    kv::LoginUsers users(connection);
    QString current = kUserPassword;
    int round = 0;
    return MedianMs(kRuns, [&] {
        // Every run changes to a new password ("changed-1", "changed-2", …), and current follows
        // it. Each check therefore uses the password set by the run before.
        const QString next = QStringLiteral("changed-%1").arg(++round);
        // A failure is only reported on stderr; the run's time still counts.
        if (!*users.CheckPassword(kUser, current) || !users.ChangePassword(kUser, next, next).ok())
            std::fprintf(stderr, "the password change failed\n");
        current = next;
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Falls back to the offscreen platform unless the caller chose one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;

    // Each measurement that alters a store gets its own copy built with the same record count, so
    // sealing, rewriting and password changes don't disturb the others.
    QTemporaryDir plain, sealed, rewritten, small;
    if (!MakeStore(plain.path(), records) || !MakeStore(rewritten.path(), records) ||
        !MakeStore(sealed.path(), records) || !MakeStore(small.path(), 1000))
        return 1;
    const double rewriteMs = RewriteTable(rewritten.path());
    double sealMs = 0;
    // The small store is sealed untimed, only so its password change runs on a sealed user.
    if (!Seal(sealed.path(), &sealMs) || !Seal(small.path()))
        return 1;
    // Sizes are read after sealing, so the sealed file reflects the rebuild.
    const qint64 plainBytes = QFileInfo(kv::StorePath(plain.path())).size();
    const qint64 sealedBytes = QFileInfo(kv::StorePath(sealed.path())).size();

    kv::SetRunDirectory(plain.path());
    if (!kv::LoadLoginWindow())
        return 1;
    kv::LoginWindow* login = kv::AliveWindow<kv::LoginWindow>();
    WaitShownAndPainted(login);
    // Plain goes first. LoginMs itself repoints the window at each store, so the order affects
    // only warm-up.
    const double plainLogin = LoginMs(login, plain.path(), records);
    const double sealedLogin = LoginMs(login, sealed.path(), records);
    const double derivation = DerivationMs(sealed.path());
    // For example, a 900 ms sealed login with a 600 ms derivation leaves a 300 ms rest, which is
    // set against the plain login.
    const double rest = sealedLogin - derivation;
    // The raw key is derived before timing, so only the engine's open and walk are measured.
    const auto rawWalk = [](const QString& directory) {
        const QString file = kv::StorePath(directory);
        const QByteArray key = RawKeyPragma(file);
        return MedianMs(kRuns, [&] { RawWalk(file, key); });
    };
    const double rawPlain = rawWalk(plain.path());
    const double rawSealed = rawWalk(sealed.path());
    double walkSealedCpu = 0;
    const double walkPlain = WalkMs(plain.path());
    const double walkSealed = WalkMs(sealed.path(), &walkSealedCpu);
    const double changeSmall = PasswordChangeMs(small.path());
    // Runs last because it changes the sealed user's password, which every earlier step on this
    // store logs in with.
    const double changeLarge = PasswordChangeMs(sealed.path());

    std::printf("Sealed login user, %d records (offscreen, medians of %d)\n", records, kRuns);
    PrintRule();
    std::printf("login, plain user:             %8.1f ms\n", plainLogin);
    std::printf("login, sealed user:            %8.1f ms = derivation %.1f ms + rest %.1f ms\n",
                sealedLogin, derivation, rest);
    std::printf("  rest / plain login:          %8.2f x (at most 1.5)\n",
                plainLogin > 0 ? rest / plainLogin : 0.0);
    std::printf(
        "  store walk, plain / sealed:  %8.1f / %.1f ms (UserRecords::Walk; sealed: %.1f ms "
        "CPU over every thread)\n",
        walkPlain, walkSealed, walkSealedCpu);
    std::printf("  raw walk, plain / sealed:    %8.1f / %.1f ms (the engine alone, raw key)\n",
                rawPlain, rawSealed);
    std::printf("sealing:                       %8.1f ms (of which derivation %.1f ms)\n", sealMs,
                derivation);
    std::printf("  floor, table rewritten:      %8.1f ms\n", rewriteMs);
    std::printf("  sealing / rewrite:           %8.2f x (at most 3)\n",
                rewriteMs > 0 ? sealMs / rewriteMs : 0.0);
    std::printf("password change, 1,000:        %8.1f ms\n", changeSmall);
    std::printf("password change, %d:     %8.1f ms (%.2f x the 1,000; two derivations %.1f ms)\n",
                records, changeLarge, changeSmall > 0 ? changeLarge / changeSmall : 0.0,
                2 * derivation);
    // Page use is read through the raw key. The file size alone also counts the free pages the
    // sealed rows left.
    const qint64 plainInUse =
        RawBytesInUse(kv::StorePath(plain.path()), RawKeyPragma(kv::StorePath(plain.path())));
    const qint64 sealedInUse =
        RawBytesInUse(kv::StorePath(sealed.path()), RawKeyPragma(kv::StorePath(sealed.path())));
    std::printf("store file: plain %.2f MiB, sealed %.2f MiB: %.2f x (at most 1.5)\n",
                plainBytes / 1048576.0, sealedBytes / 1048576.0,
                plainBytes > 0 ? double(sealedBytes) / double(plainBytes) : 0.0);
    std::printf("  pages in use: plain %.2f MiB, sealed %.2f MiB: %.2f x (the sealed file keeps "
                "the pages its plain rows left free)\n",
                plainInUse / 1048576.0, sealedInUse / 1048576.0,
                plainInUse > 0 ? double(sealedInUse) / double(plainInUse) : 0.0);
    PrintRule();
    // The login window is deleted, and the run directory cleared, before QApplication goes out of
    // scope.
    delete login;
    kv::SetRunDirectory(QString());
    return 0;
}
