// A store file a sync engine replaces while the program has it open (written beside it,
// renamed over it): the next action reads the new version, a version that arrived torn is
// never written to and is said to be syncing until a whole one arrives, and a change saved
// while the file was replaced is not reported as saved.

#include "StoreFixture.h"
#include "store/LoginUsers.h"
#include "store/UserRecords.h"
#include "store/engine/Statements.h"

#include <QTest>

#include <cstdio>

using namespace kv;
using namespace kvtest;

namespace {

// Puts `from` in place of `to` as a sync engine does: one rename over the name.
bool RenameOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QStringList Users(StoreConnection& connection)
{
    return LoginUsers(connection).List().value.value_or(QStringList{"(not read)"});
}

} // namespace

class SyncedStoreTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void replacedStoreIsReadAfresh();
    void tornVersionIsNeverWrittenTo_data();
    void tornVersionIsNeverWrittenTo();
    void replacedWhileAChangeIsSaved();

private:
    // Another version of the store, as the other machine made it: carol added.
    QString NextVersion(const QString& name, const QString& user = "carol")
    {
        const QString path = store_->dir.filePath(name);
        QFile::remove(path);
        if (!QFile::copy(store_->path, path))
            return {};
        StoreConnection other;
        if (!other.Open(path, kPassword) || !LoginUsers(other).Create(user, "pw", "pw").ok())
            return {};
        return path;
    }

    std::unique_ptr<TempStore> store_;
    std::unique_ptr<StoreConnection> connection_;
};

void SyncedStoreTest::init()
{
    connection_.reset();
    store_ = std::make_unique<TempStore>();
    connection_ = std::make_unique<StoreConnection>();
    QVERIFY(store_->CreateAndOpen(*connection_));
    QVERIFY(LoginUsers(*connection_).Create("bob", "pw", "pw").ok());
    // Enough records for many pages, so that a damaged page may be one an action skips.
    UserRecords bob(*connection_, *LoginUsers(*connection_).Identify("bob", "pw"));
    QList<Record> records;
    for (int i = 0; i < 400; ++i)
        records.append({{},
                        QStringLiteral("site%1").arg(i),
                        QStringLiteral("secret%1").arg(i),
                        QStringLiteral("remark")});
    QVERIFY(bob.AddMissing(records).ok());
}

void SyncedStoreTest::replacedStoreIsReadAfresh()
{
    QCOMPARE(Users(*connection_), QStringList{"bob"});
    const QString next = NextVersion("next.mdb");
    QVERIFY(RenameOver(next, store_->path));
    QCOMPARE(Users(*connection_), QStringList({"bob", "carol"}));
    // And a change goes into the file at the path.
    QVERIFY(LoginUsers(*connection_).Create("dave", "pw", "pw").ok());
    StoreConnection fresh;
    QVERIFY(fresh.Open(store_->path, kPassword));
    QCOMPARE(Users(fresh), QStringList({"bob", "carol", "dave"}));
}

void SyncedStoreTest::tornVersionIsNeverWrittenTo_data()
{
    QTest::addColumn<QString>("tear");
    QTest::newRow("cut in half") << "half";
    QTest::newRow("a page in the middle not written yet") << "page";
    QTest::newRow("the first page alone") << "first";
}

void SyncedStoreTest::tornVersionIsNeverWrittenTo()
{
    QFETCH(QString, tear);
    QCOMPARE(Users(*connection_), QStringList{"bob"});
    const QString next = NextVersion("next.mdb");
    const QString whole = NextVersion("whole.mdb", "erin");
    QVERIFY(!whole.isEmpty());
    QByteArray bytes = FileBytes(next);
    QVERIFY(bytes.size() > 8 * 1024);
    if (tear == "half")
        bytes.truncate(bytes.size() / 2 / 1024 * 1024);
    else if (tear == "first")
        bytes.truncate(1024);
    else // zeros where a page of records should be: an action that does not read it would
         // not notice
        bytes.replace(bytes.size() / 2 / 1024 * 1024, 1024, QByteArray(1024, '\0'));
    const QString torn = store_->dir.filePath("torn.mdb");
    WriteFile(torn, bytes);
    QVERIFY(RenameOver(torn, store_->path));

    // Every action says the store is syncing, and nothing is written to the file.
    const StoreStatus create = LoginUsers(*connection_).Create("dave", "pw", "pw");
    QCOMPARE(create.cause, StoreStatus::Cause::Syncing);
    QVERIFY(!LoginUsers(*connection_).List().ok());
    QVERIFY(!connection_->EnsureOpen());
    QCOMPARE(connection_->LastStatus().cause, StoreStatus::Cause::Syncing);
    QCOMPARE(FileBytes(store_->path), bytes);

    // The next whole version is used at the next action.
    QVERIFY(RenameOver(whole, store_->path));
    QVERIFY(connection_->EnsureOpen());
    QVERIFY(LoginUsers(*connection_).Create("dave", "pw", "pw").ok());
    QCOMPARE(Users(*connection_), QStringList({"bob", "erin", "dave"}));
}

void SyncedStoreTest::replacedWhileAChangeIsSaved()
{
    const QString next = NextVersion("next.mdb");
    QVERIFY(connection_->BeginWrite());
    QVERIFY(connection_->Execute(statements::UserInsert("dave", "pw", "pw")));
    QVERIFY(RenameOver(next, store_->path));
    QVERIFY(!connection_->Commit());
    QCOMPARE(connection_->LastStatus().cause, StoreStatus::Cause::Syncing);
    // The next action reads the version that replaced it.
    QCOMPARE(Users(*connection_), QStringList({"bob", "carol"}));
}

QTEST_GUILESS_MAIN(SyncedStoreTest)
#include "tst_syncedstore.moc"
