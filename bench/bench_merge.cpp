// Merging another copy of a login user's records at 100,000 records, 1,000 of them changed
// on the other copy, against the raw walk of both store files.
//
// The merge is the real one, into a fresh copy of the store: UserRecords::MergeFrom, as
// the program runs it (the other copy read on a second thread while this copy is read, the
// plan made, the changes written in one transaction), and for comparison the other copy
// read first (UserRecords::ReadMergeSide, then UserRecords::Merge). Every record has an
// identity. The floor is what any merge has to do at least: walk both record tables once
// (raw key, fresh handles); the walk of both stores whole (their identities too) is shown
// beside it.
// Each run merges into a copy of the store made before the clock starts.
//
// With --sealed, both copies are sealed apart (each its own data key) after the changes,
// and the merge opens the other copy's records with its key and writes them sealed here.
// The keys are derived before the clock starts.
//
//   bench_merge [RECORDS] [CHANGES] [--sealed]     defaults: 100000 1000

#include "BenchSupport.h"

#include "store/FieldsTable.h"
#include "store/LoginUsers.h"
#include "store/RecordStatements.h"
#include "store/UserRecords.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace kvbench;

namespace {

constexpr int kRuns = 5;

// Every record of the user gets an identity, in one transaction.
bool GiveIdentities(const QString& storeFile)
{
    kv::StoreConnection connection;
    if (!connection.Open(storeFile, StorePassword()))
        return false;
    const auto who = kv::LoginUsers(connection).Identify(kUser, kUserPassword);
    const auto listed = who.ok() ? kv::UserRecords(connection, *who).List()
                                 : kv::StoreOutcome<QList<kv::Record>>(who.status);
    if (!listed.ok() || !connection.BeginWrite())
        return false;
    const kv::StoreStatus added = kv::FieldsTable(connection, kUser).Added(*listed);
    return connection.EndWrite(added).ok();
}

// Changes the passwords of `changes` records spread over the table, as the program does
// (their identities' times follow), in one transaction.
bool ChangeRecords(const QString& storeFile, int records, int changes)
{
    kv::StoreConnection connection;
    if (!connection.Open(storeFile, StorePassword()) || !connection.BeginWrite())
        return false;
    kv::StoreStatus status;
    kv::FieldsTable fields(connection, kUser);
    for (int k = 0; k < changes && status.ok(); ++k) {
        const Record r = MakeRecord(1 + int(qint64(k) * records / changes));
        const kv::Record before(r.id, r.account, r.password, r.remark);
        const kv::Record after(r.id, r.account, r.password + QStringLiteral("-b"), r.remark);
        // The fixture's rows were inserted in the order of their IDs.
        if (!connection.Execute(kv::statements::RecordUpdateRow(kUser, r.id.toLongLong(), after)))
            status = connection.LastStatus();
        else
            status = fields.Changed(before, after);
    }
    return connection.EndWrite(status).ok();
}

// The user's session on the store: a sealed user's key derived here.
std::shared_ptr<kv::Session> SessionOn(kv::StoreConnection& connection)
{
    const auto login = kv::LoginUsers(connection).JudgeLogin(kUser, kUserPassword);
    return login.ok() && login->verdict == kv::LoginVerdict::Accepted ? login->session : nullptr;
}

bool Seal(const QString& storeFile)
{
    kv::StoreConnection connection;
    if (!connection.Open(storeFile, StorePassword()))
        return false;
    const std::shared_ptr<kv::Session> session = SessionOn(connection);
    return session && kv::UserRecords(connection, session).Seal(kUserPassword).ok();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    const bool sealed = arguments.removeAll(QStringLiteral("--sealed")) > 0;
    const int records = arguments.size() > 0 ? arguments[0].toInt() : 100000;
    const int changes = arguments.size() > 1 ? arguments[1].toInt() : 1000;

    QTemporaryDir mine, theirs, work;
    const QString mineFile = kv::StorePath(mine.path());
    const QString theirFile = kv::StorePath(theirs.path());
    const QString workFile = kv::StorePath(work.path());
    if (!MakeStore(mine.path(), records) || !GiveIdentities(mineFile) ||
        !QFile::copy(mineFile, theirFile) || !ChangeRecords(theirFile, records, changes) ||
        (sealed && (!Seal(mineFile) || !Seal(theirFile)))) {
        std::fprintf(stderr, "cannot make the two copies\n");
        return 1;
    }

    std::vector<double> mergeMs, stepsMs, floorMs, wholeMs, readMs;
    kv::StoreOutcome<kv::MergePlan> plan = kv::StoreStatus::Success();
    qsizetype changed = 0;
    for (int run = 0; run < kRuns; ++run) {
        QFile::remove(workFile);
        if (!QFile::copy(mineFile, workFile))
            return 1;
        // The raw keys are derived before the clock starts: the floor pays no derivation.
        const QByteArray workKey = RawKeyPragma(workFile);
        const QByteArray theirKey = RawKeyPragma(theirFile);
        floorMs.push_back(TimeMs([&] {
            RawWalk(workFile, workKey);
            RawWalk(theirFile, theirKey);
        }));
        // Both stores whole: the record tables and the table of identities.
        const QByteArray identities = "select * from keyvora_fields";
        wholeMs.push_back(TimeMs([&] {
            RawWalk(workFile, workKey);
            RawWalk(workFile, workKey, nullptr, identities);
            RawWalk(theirFile, theirKey);
            RawWalk(theirFile, theirKey, nullptr, identities);
        }));
        // The merge as the program runs it (the other copy read on a second thread
        // meanwhile), then without the overlap (the other copy read first), each into a
        // fresh copy of this store.
        for (const bool together : {true, false}) {
            if (!together && (!QFile::remove(workFile) || !QFile::copy(mineFile, workFile)))
                return 1;
            kv::StoreConnection into, from;
            if (!into.Open(workFile, StorePassword()) || !from.Open(theirFile, StorePassword()))
                return 1;
            const std::shared_ptr<kv::Session> here = SessionOn(into);
            const std::shared_ptr<kv::Session> there = SessionOn(from);
            if (!here || !there)
                return 1;
            plan = kv::StoreStatus::Success();
            const double ms = TimeMs([&] {
                if (together) {
                    plan = kv::UserRecords(into, here).MergeFrom(kv::UserRecords(from, there));
                    return;
                }
                const auto start = Clock::now();
                const kv::StoreOutcome<kv::MergeSide> side =
                    kv::UserRecords(from, there).ReadMergeSide();
                readMs.push_back(MillisecondsSince(start));
                plan = side.ok() ? kv::UserRecords(into, here).Merge(*side)
                                 : kv::StoreOutcome<kv::MergePlan>(side.status);
            });
            (together ? mergeMs : stepsMs).push_back(ms);
            if (!plan.ok()) {
                std::fprintf(stderr, "the merge failed: %s\n", qPrintable(plan.status.reason));
                return 1;
            }
        }
        changed = plan->changed.size();
    }
    const double merge = Median(mergeMs);
    const double floor = Median(floorMs);
    std::printf("Merge of another copy, %d %srecords, %d changed there (medians of %d)\n", records,
                sealed ? "sealed " : "", changes, kRuns);
    PrintRule();
    std::printf("floor, raw walk of both files:  %8.1f ms\n", floor);
    std::printf("merge (the copy read meanwhile):%8.1f ms (%lld records changed; "
                "UserRecords::MergeFrom)\n",
                merge, static_cast<long long>(changed));
    std::printf("  merge / floor:                %8.2f x (at most 3)\n",
                floor > 0 ? merge / floor : 0.0);
    const double steps = Median(stepsMs);
    std::printf("merge (the copy read first):    %8.1f ms (ReadMergeSide, then Merge)\n", steps);
    std::printf("  of which the copy read:       %8.1f ms\n", Median(readMs));
    std::printf("  that merge / floor:           %8.2f x\n", floor > 0 ? steps / floor : 0.0);
    const double whole = Median(wholeMs);
    std::printf("raw walk of both stores whole:  %8.1f ms (record tables and identities)\n", whole);
    std::printf("  merge / that walk:            %8.2f x\n", whole > 0 ? merge / whole : 0.0);
    PrintRule();
    return 0;
}
