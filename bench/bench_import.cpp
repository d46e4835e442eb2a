// Importing 100,000 rows, against a raw insert of the same rows in one transaction.
//
// The import is the real one: `keyvora-store import DIR USER FILE --password-stdin` run
// as a process on a CSV file of our export's layout (start, key derivation, password
// check, reading and parsing the file, looking for rows already held, choosing IDs, one
// transaction of inserts). It is also measured in-process without the process and the
// key derivation: the file parsed and mapped (ReadAccounts) plus UserRecords::AddMissing.
// The floor opens the store with the engine's C API and a raw key and inserts the same
// texts with one prepared statement inside one transaction. Every run starts from a
// copy of the same empty store; runs of the three kinds alternate.
//
//   bench_import [ROWS]     default: 100000

#include "BenchSupport.h"

#include "store/LoginUsers.h"
#include "store/UserRecords.h"
#include "transfer/CsvAccounts.h"
#include "transfer/CsvExport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

using namespace kvbench;

namespace {

struct Texts
{
    QByteArray id, account, password, remark;
};

// The raw insert: one transaction, one prepared statement, every row bound as text.
bool RawInsert(const QString& storeFile, const QByteArray& keyPragma, const QList<Texts>& rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(storeFile).constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_exec(db, keyPragma.constData(), nullptr, nullptr, nullptr);
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    const QByteArray statement =
        "insert into \"" + kUser.toUtf8() + "\"(ID,用户名,口令,备注) values(?,?,?,?)";
    ok = ok && sqlite3_prepare_v2(db, statement.constData(), -1, &insert, nullptr) == SQLITE_OK;
    for (qsizetype i = 0; ok && i < rows.size(); ++i) {
        const Texts& r = rows[i];
        sqlite3_bind_text(insert, 1, r.id.constData(), int(r.id.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, r.account.constData(), int(r.account.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, r.password.constData(), int(r.password.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, r.remark.constData(), int(r.remark.size()), SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

qint64 Count(const QString& storeFile)
{
    kv::StoreConnection connection;
    if (!connection.Open(storeFile, StorePassword()))
        return -1;
    const kv::ScopedResult result(
        connection, connection.Query("select count(*) from " + kv::statements::TableName(kUser)));
    return connection.ReadText(result, 1).toLongLong();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rowCount = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = 3;
    const QString tool = QCoreApplication::applicationDirPath() + "/../tools/keyvora-store";
    if (!QFileInfo(tool).isExecutable()) {
        std::fprintf(stderr, "%s is missing: build the target keyvora-store\n", qPrintable(tool));
        return 1;
    }

    QTemporaryDir dir;
    if (!dir.isValid() || !MakeStore(dir.path(), 0))
        return 1;
    const QString empty = kv::StorePath(dir.path());
    const QByteArray emptyStore = [&] {
        QFile file(empty);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const QByteArray key = RawKeyPragma(empty);
    if (key.isEmpty())
        return 1;

    QByteArray csv = kvcsv::ExportHeader(kvcsv::ExportLayout::Keyvora);
    QList<Texts> rows;
    rows.reserve(rowCount);
    for (int id = 1; id <= rowCount; ++id) {
        const Record r = MakeRecord(id);
        csv += kvcsv::ExportRow(kvcsv::ExportLayout::Keyvora,
                                {QString(), r.account, r.password, r.remark}, {});
        rows.append({r.id.toUtf8(), r.account.toUtf8(), r.password.toUtf8(), r.remark.toUtf8()});
    }
    const QString csvFile = dir.filePath("import.csv");
    {
        QFile file(csvFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(csv) != csv.size())
            return 1;
    }

    // A fresh copy of the empty store in a run directory of its own.
    int fresh = 0;
    const auto freshStore = [&]() -> QString {
        const QString runDir = dir.filePath(QString("run%1").arg(++fresh));
        QDir().mkpath(runDir);
        QFile file(kv::StorePath(runDir));
        if (!file.open(QIODevice::WriteOnly) || file.write(emptyStore) != emptyStore.size())
            return {};
        return runDir;
    };

    std::vector<double> floor, tool_, inProcess, parsing;
    qint64 withIdentities = 0, withoutIdentities = 0;
    bool failed = false;
    for (int run = 0; run < runs && !failed; ++run) {
        const QString a = freshStore();
        floor.push_back(TimeMs([&] { failed |= !RawInsert(kv::StorePath(a), key, rows); }));
        failed |= Count(kv::StorePath(a)) != rowCount;

        const QString b = freshStore();
        tool_.push_back(TimeMs([&] {
            QProcess process;
            process.start(tool, {"import", b, kUser, csvFile, "--password-stdin"});
            process.write(kUserPassword.toUtf8() + "\n");
            process.closeWriteChannel();
            failed |= !process.waitForFinished(600000) || process.exitCode() != 0;
        }));
        failed |= Count(kv::StorePath(b)) != rowCount;

        const QString c = freshStore();
        kv::StoreConnection connection;
        failed |= !connection.Open(kv::StorePath(c), StorePassword());
        const kv::StoreOutcome<kv::LoginAttempt> login =
            kv::LoginUsers(connection).JudgeLogin(kUser, kUserPassword);
        failed |= !login.ok();
        if (failed)
            break;
        inProcess.push_back(TimeMs([&] {
            const Clock::time_point start = Clock::now();
            const kvcsv::Accounts read = kvcsv::ReadAccounts(csv);
            parsing.push_back(MillisecondsSince(start));
            QList<kv::Record> texts;
            texts.reserve(read.accounts.size());
            for (const kvcsv::Account& account : read.accounts)
                texts.append(account.record);
            failed |= !kv::UserRecords(connection, login->identity).AddMissing(texts).ok();
        }));
        connection.Close();
        failed |= Count(kv::StorePath(c)) != rowCount;
        if (run == runs - 1 && !failed) {
            // What the identities cost: the file compacted with them, and again without.
            kv::StoreConnection store;
            failed |= !store.Open(kv::StorePath(c), StorePassword()) || !store.Execute("VACUUM");
            withIdentities = QFileInfo(kv::StorePath(c)).size();
            failed |= !store.Execute("DELETE FROM keyvora_fields") || !store.Execute("VACUUM");
            withoutIdentities = QFileInfo(kv::StorePath(c)).size();
        }
    }
    if (failed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double f = Median(floor);
    std::printf("import of %d rows (%.1f MB of CSV), median of %d runs\n", rowCount,
                csv.size() / 1e6, runs);
    std::printf("  floor: raw insert, one transaction     %9.1f ms\n", f);
    std::printf("  keyvora-store import (process)         %9.1f ms  ratio %.1f\n", Median(tool_),
                Median(tool_) / f);
    std::printf("  in-process: ReadAccounts + AddMissing  %9.1f ms  ratio %.1f\n",
                Median(inProcess), Median(inProcess) / f);
    std::printf("    of which ReadAccounts                %9.1f ms  ratio %.1f\n", Median(parsing),
                Median(parsing) / f);
    std::printf("  store file, compacted: %.2f MiB with the records' identities, %.2f MiB without;"
                " %.1f bytes per record\n",
                withIdentities / 1048576.0, withoutIdentities / 1048576.0,
                double(withIdentities - withoutIdentities) / rowCount);
    return 0;
}
