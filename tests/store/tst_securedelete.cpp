// Deleted records are gone from the store file itself: every page of the file, the free
// pages included, is decrypted here with the store's key and searched for their text.

#include "StoreFixture.h"

#include "store/KeyCost.h"
#include "store/LoginUsers.h"
#include "store/RecordStatements.h"
#include "store/UserRecords.h"
#include "store/engine/Statements.h"

#include <QTest>

#include <openssl/evp.h>
#include <sqlite3.h>

using namespace kv;
using namespace kvtest;

namespace {

// The page layout of the engine (SQLCipher 3): the file's first 16 bytes are the salt of
// the key; each page ends in a reserved area holding its IV (16 bytes) and HMAC.
constexpr int kSaltBytes = 16;
constexpr int kReserve = 48;

// Every page of the file decrypted, one after another; empty when the key does not fit
// what the engine reports.
QByteArray DecryptedPages(const QString& path, int pageSize, int kdfIterations)
{
    const QByteArray file = FileBytes(path);
    if (file.size() < pageSize || file.size() % pageSize != 0)
        return {};
    const QByteArray password = kPassword.toLatin1();
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(file.constData()), kSaltBytes,
                          kdfIterations, EVP_sha1(), int(sizeof key), key) != 1)
        return {};
    QByteArray plain;
    for (qsizetype page = 0; page < file.size(); page += pageSize) {
        const int skip = page == 0 ? kSaltBytes : 0;
        const auto* cipher = reinterpret_cast<const unsigned char*>(file.constData() + page);
        const int length = pageSize - kReserve - skip;
        QByteArray out(length + 32, '\0');
        int written = 0;
        int tail = 0;
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        const bool ok =
            EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key,
                               cipher + pageSize - kReserve) == 1 &&
            EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
            EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &written,
                              cipher + skip, length) == 1 &&
            EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written,
                                &tail) == 1;
        EVP_CIPHER_CTX_free(context);
        if (!ok)
            return {};
        plain += out.left(written + tail);
    }
    return plain;
}

// A value the engine reports for a pragma, on a fresh in-memory database.
int EnginePragma(const char* pragma)
{
    sqlite3* db = nullptr;
    int value = 0;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, pragma, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

// A remark long enough to fill pages of its own, which become free pages when it goes.
QString Remark(const char* marker, int n)
{
    return QString::fromLatin1(marker) + QString::number(n) + QString(3000, u'#');
}

} // namespace

class SecureDeleteTest : public QObject
{
    Q_OBJECT
private slots:
    // Sealed at the lowest cost: the cost is not what this test is about.
    void initTestCase() { kv::sealing::UseCost(kv::sealing::LowestCost()); }
    void deletedRecordsLeaveNoText_data();
    void deletedRecordsLeaveNoText();
    void sealingLeavesNoPlainText();
};

void SecureDeleteTest::deletedRecordsLeaveNoText_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("textRemains");
    QTest::newRow("the store's connection") << "store" << false;
    // The control: the engine told to keep deleted content, the text is found, so the
    // search above can see it.
    QTest::newRow("engine with secure_delete off") << "engine-off" << true;
}

void SecureDeleteTest::deletedRecordsLeaveNoText()
{
    QFETCH(QString, how);
    QFETCH(bool, textRemains);
    const int pageSize = EnginePragma("PRAGMA cipher_default_page_size");
    const int iterations = EnginePragma("PRAGMA cipher_default_kdf_iter");
    QVERIFY(pageSize > 0 && iterations > 0);

    TempStore store;
    QList<Statement> changes{
        statements::RecordTableCreate("abc"),
        statements::RecordInsert("abc", {"1", "u", "p", Remark("LIVE-MARK", 1)})};
    for (int id = 2; id <= 6; ++id)
        changes << statements::RecordInsert(
            "abc", {QString::number(id), "GONE-USER", "GONE-PASS", Remark("GONE-MARK", id)});
    changes << statements::RecordDelete("abc", "2") << statements::RecordDelete("abc", "3");
    changes << "DELETE FROM abc WHERE ID > 3";

    if (how == "store") {
        StoreConnection connection;
        QVERIFY(store.CreateAndOpen(connection));
        for (const Statement& change : changes)
            QVERIFY2(connection.Execute(change), qPrintable(change.text));
        QCOMPARE(Column(connection, "PRAGMA secure_delete"), QStringList{"1"});
        QVERIFY(Column(connection, "PRAGMA freelist_count").value(0).toInt() > 0);
    } else {
        QVERIFY(CreateEmptyStore(store.path, kPassword));
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(store.path).constData(), &db), SQLITE_OK);
        const QByteArray script =
            "PRAGMA key='" + kPassword.toLatin1() + "'; PRAGMA secure_delete=OFF;";
        int rc = sqlite3_exec(db, script.constData(), nullptr, nullptr, nullptr);
        // Each change prepared, bound and run on the raw handle.
        for (qsizetype k = 0; k < changes.size() && rc == SQLITE_OK; ++k) {
            const QByteArray text =
                StoreConnection::PrepareStatement(changes[k].text, u'"').toUtf8();
            sqlite3_stmt* statement = nullptr;
            rc = sqlite3_prepare_v2(db, text.constData(), -1, &statement, nullptr);
            QList<QByteArray> values;
            for (const QString& value : changes[k].values)
                values << value.toUtf8();
            for (int v = 0; v < values.size() && rc == SQLITE_OK; ++v)
                rc = sqlite3_bind_text(statement, v + 1, values[v].constData(),
                                       int(values[v].size()), SQLITE_STATIC);
            if (rc == SQLITE_OK && sqlite3_step(statement) != SQLITE_DONE)
                rc = SQLITE_ERROR;
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        QCOMPARE(rc, SQLITE_OK);
    }

    const QByteArray pages = DecryptedPages(store.path, pageSize, iterations);
    QVERIFY(!pages.isEmpty());
    // The decryption is right: the live record and the table's name are there.
    QVERIFY(pages.contains("LIVE-MARK1"));
    QVERIFY(pages.contains("CREATE TABLE"));
    QCOMPARE(pages.contains("GONE-MARK"), textRemains);
    QCOMPARE(pages.contains("GONE-PASS"), textRemains);
}

// After a user is sealed, neither its login password nor any text of its records is in
// the file, free pages included; another user's plain records still are.
void SecureDeleteTest::sealingLeavesNoPlainText()
{
    const int pageSize = EnginePragma("PRAGMA cipher_default_page_size");
    const int iterations = EnginePragma("PRAGMA cipher_default_kdf_iter");
    TempStore store;
    StoreConnection connection;
    QVERIFY(store.CreateAndOpen(connection));
    QVERIFY(LoginUsers(connection).Create("bob", "LOGIN-PW-77", "LOGIN-PW-77").ok());
    QVERIFY(LoginUsers(connection).Create("eve", "e", "e").ok());
    QList<Statement> inserts{
        statements::RecordInsert("eve", {"1", "EVE-USER", "EVE-PASS", "EVE-NOTE"})};
    for (int id = 1; id <= 20; ++id)
        inserts << statements::RecordInsert(
            "bob", {QString::number(id), "SEAL-USER" + QString::number(id),
                    "SEAL-PASS" + QString::number(id), Remark("SEAL-MARK", id)});
    // Short records too, over many pages, which the engine splits and merges as they grow.
    for (int id = 21; id <= 600; ++id)
        inserts << statements::RecordInsert(
            "bob", {QString::number(id), "SEAL-USER", "SEAL-PASS" + QString::number(id), ""});
    QVERIFY(connection.ExecuteTogether(inserts));
    const auto login = LoginUsers(connection).JudgeLogin("bob", "LOGIN-PW-77");
    QVERIFY(login.ok() && login->session);
    QVERIFY(UserRecords(connection, login->session).Seal("LOGIN-PW-77").ok());
    connection.Close();

    const QByteArray pages = DecryptedPages(store.path, pageSize, iterations);
    QVERIFY(!pages.isEmpty());
    QVERIFY(pages.contains("kv1$argon2id$") && pages.contains("EVE-PASS"));
    for (const char* text : {"LOGIN-PW-77", "SEAL-USER", "SEAL-PASS", "SEAL-MARK"})
        QVERIFY2(!pages.contains(text), text);
}

QTEST_GUILESS_MAIN(SecureDeleteTest)
#include "tst_securedelete.moc"
