// Sealed login users on a real store: the stored forms, opened here with libsodium
// directly; every record path through a sealed session; values moved between records,
// columns and users; the ended session; the password change that re-wraps the key only.

#include "StoreFixture.h"
#include "store/FieldsTable.h"
#include "support/StoredRecords.h"

#include "store/KeyCost.h"
#include "store/LoginUsers.h"
#include "store/RecordStatements.h"
#include "store/SealedBlocks.h"
#include "store/SealedRecordList.h"
#include "store/Sealing.h"
#include "store/UserRecords.h"
#include "store/engine/Statements.h"

#include <QTest>

#include <sodium.h>

using namespace kv;
using namespace kvtest;

namespace {

constexpr auto kUnopened = StoreStatus::Kind::Unopened;

QList<Record> RecordRows(StoreConnection& connection, const QString& table)
{
    return StoredRecords(connection, table);
}

QList<Record> Listed(const StoreOutcome<QList<Record>>& listed)
{
    return listed.ok() ? *listed : QList<Record>();
}

QByteArray FromBase64(const QByteArray& text)
{
    QByteArray bytes(text.size(), '\0');
    std::size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), std::size_t(bytes.size()),
                          text.constData(), std::size_t(text.size()), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
        return {};
    return bytes.left(qsizetype(size));
}

// The plain records of bob, the ones sealed below.
const QList<Record> kPlain = {
    Record("1", "mail", "hunter2", "home"),
    Record("2", "银行", "口令一二三", "备注 with 'quote'"),
    Record("3", "x", "a-password-longer-than-thirty-two-bytes-to-pad", ""),
};

// A store with bob (password "pw") holding kPlain, and carol (password "pw") with one record.
struct SealedStore
{
    TempStore store;
    StoreConnection connection;

    bool Make()
    {
        if (!store.CreateAndOpen(connection))
            return false;
        LoginUsers users(connection);
        if (!users.Create("bob", "pw", "pw").ok() || !users.Create("carol", "pw", "pw").ok())
            return false;
        QList<Statement> inserts;
        for (const Record& row : kPlain)
            inserts << statements::RecordInsert("bob", row);
        inserts << statements::RecordInsert("carol", {"1", "c-user", "c-pass", "c-note"});
        return connection.ExecuteTogether(inserts);
    }
    std::shared_ptr<Session> LogIn(const QString& name, const QString& password)
    {
        const auto attempt = LoginUsers(connection).JudgeLogin(name, password);
        return attempt.ok() && attempt->verdict == LoginVerdict::Accepted ? attempt->session
                                                                          : nullptr;
    }
};

} // namespace

class SealedUsersTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sealListChangeUnseal();
    void storedFormsOpenWithLibsodium();
    void movedValueIsReported_data();
    void movedValueIsReported();
    void endedSessionNeverReachesTheStore();
    void passwordChangeRewrapsTheKeyOnly();
    void manyRecordsOpenInOrder();
    void lowerCostIsRaisedAtLogin();
    void costAboveTheCeilingIsRefused_data();
    void costAboveTheCeilingIsRefused();
    void recheckIsTheSameLogin();
    void identitiesSurviveSealingAndUnsealing();
    void outsideChangesAreNoticed();
    void earlierFormIsReadAndMovesIntoItsBlock();
    void blocksReadAtLoginAreTakenWhileCurrent();

private:
    // Made once: bob and carol sealed; their sessions and the store's bytes as sealed.
    SealedStore sealed_;
    std::shared_ptr<Session> bob_;
    std::shared_ptr<Session> carol_;
};

void SealedUsersTest::initTestCase()
{
    // Sealed at the lowest cost, but in the tests of the cost itself.
    sealing::UseCost(sealing::LowestCost());
    QVERIFY(sealed_.Make());
    bob_ = sealed_.LogIn("bob", "pw");
    carol_ = sealed_.LogIn("carol", "pw");
    QVERIFY(bob_ && carol_);
    QVERIFY(UserRecords(sealed_.connection, bob_).Seal("pw").ok());
    QVERIFY(UserRecords(sealed_.connection, carol_).Seal("pw").ok());
    QVERIFY(bob_->Sealed() && carol_->Sealed());
}

void SealedUsersTest::sealListChangeUnseal()
{
    SealedStore s;
    QVERIFY(s.Make());
    const std::shared_ptr<Session> session = s.LogIn("bob", "pw");
    QVERIFY(session && !session->Sealed());
    // Another copy of the program, logged in as bob before the sealing.
    StoreConnection other;
    QVERIFY(other.Open(s.store.path, kPassword));
    UserRecords stale(other, s.LogIn("bob", "pw"));

    UserRecords records(s.connection, session);
    QCOMPARE(records.Seal("wrong").kind, StoreStatus::Kind::WrongPassword);
    QCOMPARE(RecordRows(s.connection, "bob"), kPlain);
    QVERIFY(records.Seal("pw").ok());
    QVERIFY(session->Sealed());

    // Stored: IDs plain with empty texts, the records sealed together in a block of the
    // fields table, the password nowhere; carol untouched.
    const QList<Record> stored = RecordRows(s.connection, "bob");
    QCOMPARE(stored.size(), 3);
    for (int i = 0; i < stored.size(); ++i)
        QCOMPARE(stored[i], Record(QString::number(i + 1), {}, {}, {}));
    QCOMPARE(Column(s.connection, "select count(*) from keyvora_fields where k>=0"),
             QStringList{"0"});
    QCOMPARE(Column(s.connection, "select count(*) from keyvora_fields where k<-17592186044416 "
                                  "and length(uid)>100 and not instr(uid, 'hunter2')"),
             QStringList{"1"});
    const QStringList passwords =
        Column(s.connection, "select password1||'|'||password2 from management");
    QVERIFY(passwords[0].startsWith("kv1$argon2id$") && !passwords[0].contains("pw|"));
    QCOMPARE(passwords[1], QStringLiteral("pw|pw"));
    QCOMPARE(RecordRows(s.connection, "carol"),
             QList<Record>{Record("1", "c-user", "c-pass", "c-note")});
    QCOMPARE(stale.List().status.kind, StoreStatus::Kind::UserGone);

    // Every path through the sealed session, and through a fresh login.
    QCOMPARE(Listed(records.List()), kPlain);
    const auto added = records.Add({{}, "new", "np", ""});
    QVERIFY(added.ok());
    QCOMPARE(added->id, QStringLiteral("4"));
    QVERIFY(records.Change(*added, {{}, "new2", "np2", "n2"}).ok());
    QCOMPARE(records.Change(*added, {{}, "x", "y", "z"}).kind, StoreStatus::Kind::Changed);
    QVERIFY(records.Delete(Record{"1", "mail", "hunter2", "home"}).ok());
    const auto imported = records.AddMissing(
        {{{}, "new2", "np2", "n2"}, {{}, "im", "ip", "ir"}, {{}, "im", "ip", "ir"}});
    QVERIFY(imported.ok());
    QCOMPARE(imported->added.size(), 1);
    QCOMPARE(imported->duplicates, (QList<int>{0, 2}));
    QList<Record> expected = kPlain.mid(1);
    expected << Record("4", "new2", "np2", "n2") << Record("5", "im", "ip", "ir");
    QCOMPARE(Listed(records.List()), expected);
    const QString storedTexts = AllTexts(RecordRows(s.connection, "bob"));
    QVERIFY(!storedTexts.contains("new2") && !storedTexts.contains("im\n"));
    QCOMPARE(s.LogIn("bob", "wrong"), nullptr);
    const std::shared_ptr<Session> again = s.LogIn("bob", "pw");
    QVERIFY(again && again->Sealed());
    QCOMPARE(Listed(UserRecords(s.connection, again).List()), expected);
    // A plain identity of a sealed row never writes plain text into it.
    QCOMPARE(UserRecords(s.connection,
                         LoginIdentity{"bob", passwords[0].section(u'|', 0, 0), again->User().row})
                 .Add({{}, "p", "p", "p"})
                 .status.kind,
             StoreStatus::Kind::NoKey);

    // Unsealing gives back the described store byte for byte.
    QCOMPARE(records.Unseal("wrong").kind, StoreStatus::Kind::WrongPassword);
    QVERIFY(records.Unseal("pw").ok());
    QVERIFY(!session->Sealed());
    QCOMPARE(RecordRows(s.connection, "bob"), expected);
    QCOMPARE(Column(s.connection, "select password1||'|'||password2 from management"),
             QStringList({"pw|pw", "pw|pw"}));
    QCOMPARE(again->Sealed(), true); // its row changed: it is served no more
    QCOMPARE(UserRecords(s.connection, again).List().status.kind, StoreStatus::Kind::UserGone);
}

// The stored forms opened here with libsodium alone: the key text's cost and salt give the
// wrapping key, which opens the data key, which opens a value bound to user, column and ID.
void SealedUsersTest::storedFormsOpenWithLibsodium()
{
    QVERIFY(sodium_init() >= 0);
    const QByteArray keyText =
        Column(sealed_.connection, "select password1 from management where username='bob'")
            .value(0)
            .toLatin1();
    const QList<QByteArray> parts = keyText.split('$');
    QCOMPARE(parts.size(), 6);
    QCOMPARE(parts[1], QByteArray("argon2id"));
    QCOMPARE(parts[2].toULongLong(), sealing::CurrentCost().passes);
    QCOMPARE(parts[3].toULongLong() * 1024, sealing::CurrentCost().memoryBytes);
    const QByteArray salt = FromBase64(parts[4]);
    const QByteArray wrapped = FromBase64(parts[5]);
    QCOMPARE(salt.size(), qsizetype(crypto_pwhash_SALTBYTES));

    unsigned char wrapping[32];
    QCOMPARE(crypto_pwhash(wrapping, sizeof wrapping, "pw", 2,
                           reinterpret_cast<const unsigned char*>(salt.constData()),
                           parts[2].toULongLong(), std::size_t(parts[3].toULongLong()) * 1024,
                           crypto_pwhash_ALG_ARGON2ID13),
             0);
    const QByteArray keyAssociated = keyText.left(keyText.lastIndexOf('$')) + '\0' + "bob";
    unsigned char dataKey[32];
    unsigned long long length = 0;
    const auto* w = reinterpret_cast<const unsigned char*>(wrapped.constData());
    QCOMPARE(crypto_aead_xchacha20poly1305_ietf_decrypt(
                 dataKey, &length, nullptr, w + 24, std::size_t(wrapped.size()) - 24,
                 reinterpret_cast<const unsigned char*>(keyAssociated.constData()),
                 std::size_t(keyAssociated.size()), w, wrapping),
             0);

    // Bob's records are held in block 0, under the slot of his number in the fields table.
    const qint64 owner = Column(sealed_.connection, "select -k from keyvora_fields where k<0 and "
                                                    "k>-1099511627776 and more='bob'")
                             .value(0)
                             .toLongLong();
    QVERIFY(owner > 0);
    const QByteArray bytes = QByteArray::fromHex(
        Column(sealed_.connection, "select hex(uid) from keyvora_fields where k=" +
                                       QString::number(-(owner + (qint64(16) << 40))))
            .value(0)
            .toLatin1());
    QVERIFY(bytes.size() > 40);
    QByteArray associated = QByteArray("kv1", 4) + QByteArray("\0\0\0\3", 4) + "bob";
    associated += char(66);
    associated += '0';
    QByteArray plain(bytes.size(), '\0');
    unsigned long long n = 0;
    std::size_t unpadded = 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    QCOMPARE(crypto_aead_xchacha20poly1305_ietf_decrypt(
                 reinterpret_cast<unsigned char*>(plain.data()), &n, nullptr, b + 24,
                 std::size_t(bytes.size()) - 24,
                 reinterpret_cast<const unsigned char*>(associated.constData()),
                 std::size_t(associated.size()), b, dataKey),
             0);
    // Padded: the sealed block is a whole number of 256-byte blocks.
    QCOMPARE(n % 256, 0u);
    QCOMPARE(sodium_unpad(&unpadded, reinterpret_cast<const unsigned char*>(plain.constData()),
                          std::size_t(n), 256),
             0);
    plain.truncate(qsizetype(unpadded));
    // Version 1, then each record: its place, flags, identity, times, texts, further fields.
    qsizetype at = 0;
    const auto varint = [&] {
        quint64 value = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(plain[at++]);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
    };
    QCOMPARE(plain[at++], char(1));
    QHash<int, QStringList> records;
    while (at < plain.size()) {
        const int place = plain[at++];
        const char flags = plain[at++];
        QCOMPARE(flags & 2, 2); // an identity
        at += 16;
        varint();
        varint();
        QStringList texts;
        for (int f = 0; f < 4; ++f) {
            const qsizetype size = qsizetype(varint());
            texts << QString::fromUtf8(plain.mid(at, size));
            at += size;
        }
        records.insert(place, texts);
    }
    QCOMPARE(records.value(2).mid(0, 2), (QStringList{"银行", "口令一二三"}));
    QCOMPARE(records.value(3).value(2), QString());
    QCOMPARE(records.value(3).value(1),
             QStringLiteral("a-password-longer-than-thirty-two-bytes-to-pad"));
    QCOMPARE(records.size(), 3);
}

// The key of a login user's row in the fields table for block n of their records.
QString BlockKey(const QString& user, int block)
{
    return "(select -((select -k from keyvora_fields where k<0 and k>-1099511627776 and more='" +
           user + "')+" + QString::number(16 + block) + "*1099511627776))";
}

void SealedUsersTest::movedValueIsReported_data()
{
    QTest::addColumn<QString>("move");
    QTest::addColumn<QString>("named");  // what the failure names
    QTest::addColumn<int>("changeKind"); // what a change of record 1 meets
    const auto row = [](const char* what, const QString& move, const char* named,
                        StoreStatus::Kind change) {
        QTest::newRow(what) << move << QString::fromUtf8(named) << int(change);
    };
    const QString bob0 = BlockKey("bob", 0);
    row("a block from another user",
        "update keyvora_fields set uid=(select uid from keyvora_fields where k=" +
            BlockKey("carol", 0) + ") where k=" + bob0,
        "records 0 to 63", kUnopened);
    row("a block moved to another number",
        "update keyvora_fields set k=" + BlockKey("bob", 1) + " where k=" + bob0 +
            "; update bob set ID=65 where ID=1",
        "records 64 to 127", StoreStatus::Kind::Changed);
    row("damaged",
        "update keyvora_fields set uid=substr(uid,1,40)||(case when substr(uid,41,1)=x'00' "
        "then x'01' else x'00' end)||substr(uid,42) where k=" +
            bob0,
        "records 0 to 63", kUnopened);
    row("cut short", "update keyvora_fields set uid=substr(uid,1,length(uid)-1) where k=" + bob0,
        "records 0 to 63", kUnopened);
    row("plain text put in", "update bob set 用户名='planted' where ID=1", "record 1",
        StoreStatus::Kind::Changed);
    row("a sealed text of the earlier form moved in",
        "update bob set 用户名=(select 用户名 from bob where ID=2), 口令='kv1$AAAA' where ID=1",
        "record 1", StoreStatus::Kind::Changed);
}

// A value that does not belong where it stands is reported, and nothing of the list is
// shown: never another record's text in its place.
void SealedUsersTest::movedValueIsReported()
{
    QFETCH(QString, move);
    QFETCH(QString, named);
    QFETCH(int, changeKind);
    TempStore copy;
    sealed_.connection.Close();
    QVERIFY(QFile::copy(sealed_.store.path, copy.path));
    QVERIFY(sealed_.connection.Reopen());
    StoreConnection connection;
    QVERIFY(connection.Open(copy.path, kPassword));
    for (const QString& step : move.split("; "))
        QVERIFY(connection.Execute(step));
    UserRecords records(connection, bob_);
    QList<Record> seen;
    const StoreStatus listed = records.Walk([&seen](const RecordUtf8& r) { seen << ToRecord(r); });
    QCOMPARE(listed.kind, kUnopened);
    QVERIFY2(listed.reason.contains(named), qPrintable(listed.reason));
    QVERIFY(seen.isEmpty() || named == "record 1");
    QCOMPARE(records.List().status.kind, kUnopened);
    // A change of the record as it was listed finds it only where it still opens.
    QCOMPARE(int(records.Change(Record{"1", "mail", "hunter2", "home"}, {{}, "a", "b", "c"}).kind),
             changeKind);
}

void SealedUsersTest::endedSessionNeverReachesTheStore()
{
    SealedStore s;
    QVERIFY(s.Make());
    const std::shared_ptr<Session> session = s.LogIn("bob", "pw");
    UserRecords records(s.connection, session);
    QVERIFY(records.Seal("pw").ok());
    int wiped = 0;
    session->OnEnd([&wiped] { ++wiped; });
    const QList<Record> before = RecordRows(s.connection, "bob");

    // Another program holds the store's write lock: anything that reached the store
    // would wait and come back busy.
    StoreConnection other;
    QVERIFY(other.Open(s.store.path, kPassword));
    QVERIFY(other.BeginWrite());
    session->End();
    session->End();
    QCOMPARE(wiped, 1);
    QCOMPARE(session->DataKey(), nullptr);
    QVERIFY(session->User().password.isEmpty());
    QElapsedTimer timer;
    timer.start();
    constexpr auto kGone = StoreStatus::Kind::UserGone;
    QCOMPARE(records.List().status.kind, kGone);
    QCOMPARE(records.Add({{}, "a", "b", "c"}).status.kind, kGone);
    QCOMPARE(records.Change(Record{"1", "mail", "hunter2", "home"}, {{}, "a", "b", "c"}).kind,
             kGone);
    QCOMPARE(records.Delete(Record{"1", "mail", "hunter2", "home"}).kind, kGone);
    QCOMPARE(records.DeleteAll().kind, kGone);
    QCOMPARE(records.AddMissing({{{}, "a", "b", "c"}}).status.kind, kGone);
    QCOMPARE(records.Unseal("pw").kind, kGone);
    QVERIFY(timer.elapsed() < 1000); // none of them waited for the lock
    other.Rollback();
    QCOMPARE(RecordRows(s.connection, "bob"), before);
}

void SealedUsersTest::passwordChangeRewrapsTheKeyOnly()
{
    SealedStore s;
    QVERIFY(s.Make());
    QVERIFY(UserRecords(s.connection, s.LogIn("bob", "pw")).Seal("pw").ok());
    const QList<Record> records = RecordRows(s.connection, "bob");
    const QString keyText = LoginUsers(s.connection).LookUp("bob")->password;

    LoginUsers users(s.connection);
    // Without the current password checked first, a sealed user's password stays.
    QCOMPARE(users.ChangePassword("bob", "new", "new").kind, StoreStatus::Kind::UserGone);
    QCOMPARE(*users.CheckPassword("bob", "wrong"), false);
    QCOMPARE(*users.CheckPassword("bob", "pw"), true);
    users.ForgetCheckedKey();
    QCOMPARE(users.ChangePassword("bob", "new", "new").kind, StoreStatus::Kind::UserGone);
    QCOMPARE(LoginUsers(s.connection).LookUp("bob")->password, keyText);

    QCOMPARE(*users.CheckPassword("bob", "pw"), true);
    QVERIFY(users.ChangePassword("bob", "new", "new").ok());
    const QString changed = LoginUsers(s.connection).LookUp("bob")->password;
    QVERIFY(changed != keyText && IsSealedPassword(changed));
    QCOMPARE(RecordRows(s.connection, "bob"), records); // not one record re-encrypted
    QCOMPARE(s.LogIn("bob", "pw"), nullptr);
    const std::shared_ptr<Session> session = s.LogIn("bob", "new");
    QVERIFY(session);
    QCOMPARE(Listed(UserRecords(s.connection, session).List()), kPlain);
    // The key was wiped with the save: a second change needs the check again.
    QCOMPARE(users.ChangePassword("bob", "x", "x").kind, StoreStatus::Kind::UserGone);
    // A plain user changes as described.
    QCOMPARE(*users.CheckPassword("carol", "pw"), true);
    QVERIFY(users.ChangePassword("carol", "c2", "c2").ok());
    QCOMPARE(Column(s.connection, "select password1||'|'||password2 from management where "
                                  "username='carol'"),
             QStringList{"c2|c2"});
}

// A list long enough to be opened in batches on more than one thread: every record comes
// back in the store's order with its own texts, the long ones and the empty ones too; a value
// that does not open in a late batch is named, and only the records before it were seen.
void SealedUsersTest::manyRecordsOpenInOrder()
{
    SealedStore s;
    QVERIFY(s.Make());
    constexpr int kCount = 1543; // three batches and a part
    QList<Record> plain;
    QList<Statement> inserts;
    for (int i = 1; i <= kCount; ++i) {
        const QString user = QStringLiteral("用户%1").arg(i);
        const QString password = i % 7 == 0 ? QString() : QStringLiteral("p-%1").arg(i * 31);
        const QString remark = i % 100 == 0 ? QString(600 + i % 300, QChar(u'备')) : QString();
        plain << Record(QString::number(i), user, password, remark);
        inserts << statements::RecordInsert("carol", plain.last());
    }
    QVERIFY(s.connection.Execute("delete from carol"));
    QVERIFY(s.connection.ExecuteTogether(inserts));
    const std::shared_ptr<Session> session = s.LogIn("carol", "pw");
    UserRecords records(s.connection, session);
    QVERIFY(records.Seal("pw").ok());
    QCOMPARE(Listed(records.List()), plain);
    // IDs 1 to 1543 are held in blocks 0 to 24, each with a nonce of its own (its first 24
    // bytes).
    QStringList nonces;
    for (int block = 0; block <= 25; ++block)
        nonces << Column(s.connection, "select hex(substr(uid,1,24)) from keyvora_fields where k=" +
                                           BlockKey("carol", block));
    QCOMPARE(nonces.size(), 25);
    QCOMPARE(QSet<QString>(nonces.begin(), nonces.end()).size(), 25);
    const std::shared_ptr<Session> again = s.LogIn("carol", "pw");
    QCOMPARE(Listed(UserRecords(s.connection, again).List()), plain);

    QVERIFY(s.connection.Execute("update keyvora_fields set uid=(select uid from keyvora_fields "
                                 "where k=" +
                                 BlockKey("carol", 1) + ") where k=" + BlockKey("carol", 20)));
    QList<Record> seen;
    const StoreStatus walked = UserRecords(s.connection, again).Walk([&seen](const RecordUtf8& r) {
        seen << Record(QString::fromUtf8(r.id), QString::fromUtf8(r.user),
                       QString::fromUtf8(r.password), QString::fromUtf8(r.remark));
    });
    QCOMPARE(walked.kind, kUnopened);
    QVERIFY2(walked.reason.contains("records 1280 to 1343"), qPrintable(walked.reason));
    QCOMPARE(seen, QList<Record>());
}

// A user sealed at a lower cost is moved to the program's cost at the next login: only the
// key text changes, the records stay byte for byte, and the same password opens them.
void SealedUsersTest::lowerCostIsRaisedAtLogin()
{
    const sealing::KdfCost program = sealing::ProgramCost();
    QVERIFY(program.passes >= 3 && program.memoryBytes >= std::size_t(64) << 20);
    SealedStore s;
    QVERIFY(s.Make());
    QVERIFY(UserRecords(s.connection, s.LogIn("bob", "pw")).Seal("pw").ok());
    const QString lowKeyText = Column(s.connection, "select password1 from management where "
                                                    "username='bob'")
                                   .value(0);
    const QList<Record> records = RecordRows(s.connection, "bob");

    sealing::UseCost(program);
    const std::shared_ptr<Session> raised = s.LogIn("bob", "pw");
    sealing::UseCost(sealing::LowestCost());
    QVERIFY(raised && raised->Sealed());
    const QStringList stored =
        Column(s.connection, "select password1 from management where username='bob'") +
        Column(s.connection, "select password2 from management where username='bob'");
    QVERIFY(stored[0] != lowKeyText);
    QCOMPARE(stored[1], stored[0]);
    QCOMPARE(raised->User().password, stored[0]);
    const std::optional<sealing::KdfCost> cost = sealing::CostOf(stored[0]);
    QVERIFY(cost && cost->passes == program.passes && cost->memoryBytes == program.memoryBytes);
    QCOMPARE(RecordRows(s.connection, "bob"), records);
    QCOMPARE(Listed(UserRecords(s.connection, raised).List()), kPlain);
    // Logged in again at the program's cost, nothing is raised further.
    QVERIFY(s.LogIn("bob", "pw"));
    QCOMPARE(Column(s.connection, "select password1 from management where username='bob'"),
             QStringList{stored[0]});
}

void SealedUsersTest::costAboveTheCeilingIsRefused_data()
{
    QTest::addColumn<QString>("passes");
    QTest::addColumn<QString>("kib");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("11 passes") << "11"
                               << "8" << false;
    QTest::newRow("1 GiB and a KiB") << "1"
                                     << "1048577" << false;
    QTest::newRow("64 passes over 4 GiB") << "64"
                                          << "4194304" << false;
    QTest::newRow("a number beyond any") << "99999999999999999999999"
                                         << "8" << false;
    QTest::newRow("10 passes over 1 GiB, the ceiling") << "10"
                                                       << "1048576" << true;
}

// A key text asking for more than the ceiling is refused at once, whatever was typed:
// nothing is derived (64 passes over 4 GiB would take minutes and gigabytes).
void SealedUsersTest::costAboveTheCeilingIsRefused()
{
    QFETCH(QString, passes);
    QFETCH(QString, kib);
    QFETCH(bool, allowed);
    SealedStore s;
    QVERIFY(s.Make());
    QVERIFY(UserRecords(s.connection, s.LogIn("bob", "pw")).Seal("pw").ok());
    QStringList parts =
        Column(s.connection, "select password1 from management where username='bob'")
            .value(0)
            .split(u'$');
    QCOMPARE(parts.size(), 6);
    parts[2] = passes;
    parts[3] = kib;
    const QString costly = parts.join(u'$');
    QVERIFY(sealing::IsKeyText(costly));
    QCOMPARE(sealing::CostAllowed(costly), allowed);
    if (allowed)
        return;
    QVERIFY(s.connection.Execute(statements::PasswordUpdate(costly, costly, "bob")));
    LoginUsers users(s.connection);
    for (const QString& typed : {QStringLiteral("pw"), QStringLiteral("wrong")}) {
        const StoreOutcome<LoginAttempt> attempt = users.JudgeLogin("bob", typed);
        QCOMPARE(attempt.status.kind, StoreStatus::Kind::KeyRefused);
        QVERIFY2(attempt.status.reason.contains("1 GiB"), qPrintable(attempt.status.reason));
        QCOMPARE(users.CheckPassword("bob", typed).status.kind, StoreStatus::Kind::KeyRefused);
    }
}

// Typing the password again during a login (export) checks it against the store for this
// same login; a sealed user's key is compared with the session's, and no session starts.
void SealedUsersTest::recheckIsTheSameLogin()
{
    // The verdict, or the failure's kind as a negative number.
    const auto verdict = [](StoreConnection& connection, const Session& session,
                            const QString& typed) {
        const StoreOutcome<LoginVerdict> judged = LoginUsers(connection).Recheck(session, typed);
        return judged.ok() ? int(*judged) : -int(judged.status.kind);
    };
    const auto bob = [&](const Session& session, const QString& typed) {
        return verdict(sealed_.connection, session, typed);
    };
    QCOMPARE(bob(*bob_, "pw"), int(LoginVerdict::Accepted));
    QCOMPARE(bob(*bob_, "wrong"), int(LoginVerdict::WrongPassword));
    QCOMPARE(bob(*bob_, ""), int(LoginVerdict::WrongPassword));
    // A session holding another key (the records were sealed again elsewhere) is not this
    // login any more.
    Session other(bob_->User(), SecretKey::Random());
    QCOMPARE(bob(other, "pw"), -int(StoreStatus::Kind::UserGone));
    // A plain user's session, with the password the store holds now.
    SealedStore s;
    QVERIFY(s.Make());
    const std::shared_ptr<Session> plain = s.LogIn("carol", "pw");
    QVERIFY(plain);
    QCOMPARE(verdict(s.connection, *plain, "pw"), int(LoginVerdict::Accepted));
    QVERIFY(s.connection.Execute(statements::PasswordUpdate("new", "new", "carol")));
    QCOMPARE(verdict(s.connection, *plain, "pw"), int(LoginVerdict::WrongPassword));
    QCOMPARE(verdict(s.connection, *plain, "new"), -int(StoreStatus::Kind::UserGone));
}

// Sealing and unsealing rewrite every record; each record keeps its identity.
void SealedUsersTest::identitiesSurviveSealingAndUnsealing()
{
    SealedStore s;
    QVERIFY(s.Make());
    const std::shared_ptr<Session> session = s.LogIn("bob", "pw");
    UserRecords records(s.connection, session);
    const auto added = records.Add({{}, "new", "np", "n"});
    QVERIFY(added.ok());
    const auto identity = [&s, &session] {
        const QList<Record> stored = RecordRows(s.connection, "bob");
        if (session->Sealed()) {
            // Held in its block with the rest of the record.
            SealedBlocks blocks(s.connection, "bob", *session->DataKey());
            const HeldView* held =
                blocks.LoadAll().ok() ? blocks.Find(stored.last().id.toUtf8()) : nullptr;
            return held ? held->uid.toByteArray() : QByteArray();
        }
        const auto found = FieldsTable(s.connection, "bob").IdentityOf(stored.last());
        return found.ok() && *found ? found->value().uid : QByteArray();
    };
    const QByteArray uid = identity();
    QCOMPARE(uid.size(), 16);
    QVERIFY(records.Seal("pw").ok());
    QCOMPARE(RecordRows(s.connection, "bob").last(), Record("4", {}, {}, {}));
    QCOMPARE(identity(), uid);
    // A change of the sealed record keeps it too.
    const QList<Record> listed = *records.List();
    QVERIFY(records.Change(listed.last(), {{}, "new", "np2", "n"}).ok());
    QCOMPARE(identity(), uid);
    QVERIFY(records.Unseal("pw").ok());
    QCOMPARE(RecordRows(s.connection, "bob").last(), Record("4", "new", "np2", "n"));
    QCOMPARE(identity(), uid);
}

// The list kept with a sealed user's key follows every change the program makes, and
// names what another program did to the table: a record deleted, one put back older, one
// put back after it was deleted. Once accepted, the table as it stands is the list.
void SealedUsersTest::outsideChangesAreNoticed()
{
    SealedStore s;
    QVERIFY(s.Make());
    const std::shared_ptr<Session> session = s.LogIn("bob", "pw");
    UserRecords records(s.connection, session);
    QVERIFY(records.CheckRecordList()->IsEmpty()); // plain: nothing is kept
    QVERIFY(records.Seal("pw").ok());
    const auto findings = [&records] {
        const StoreOutcome<RecordListFindings> found = records.CheckRecordList();
        return found.ok() ? QList<QStringList>{found->missing, found->older, found->unlisted}
                          : QList<QStringList>{{"failed: " + found.status.reason}};
    };
    const QList<QStringList> nothing{{}, {}, {}};
    QCOMPARE(findings(), nothing);

    // The program's own changes keep the list in step.
    const auto added = records.Add({{}, "new", "np", "n"});
    QVERIFY(added.ok());
    QVERIFY(records.AddMissing({{{}, "more", "mp", ""}, {{}, "most", "mp", ""}}).ok());
    StoreConnection other;
    QVERIFY(other.Open(s.store.path, kPassword));
    QVERIFY(other.Execute("create table saved as select uid from keyvora_fields where k=" +
                          BlockKey("bob", 0)));
    QVERIFY(records.Change(*added, {{}, "new", "np2", "n"}).ok());
    QVERIFY(records.Delete(Record("1", "mail", "hunter2", "home")).ok());
    QCOMPARE(findings(), nothing);

    // Another program: record 2 deleted, then record 1 put back after its deletion (its
    // row only: what it held is gone).
    QVERIFY(other.Execute(statements::RecordDelete("bob", "2")));
    QCOMPARE(findings(), (QList<QStringList>{{"2"}, {}, {}}));
    QVERIFY(records.AcceptRecordList().ok());
    QCOMPARE(findings(), nothing);
    QVERIFY(other.Execute(statements::RecordInsert("bob", Record("1", {}, {}, {}))));
    QCOMPARE(findings(), (QList<QStringList>{{"1"}, {}, {}}));
    QVERIFY(records.AcceptRecordList().ok());
    QCOMPARE(findings(), nothing);
    QCOMPARE(RecordRows(s.connection, "bob").size(), 4);
    // The block put back as it was before record 4's change: every record it holds that
    // still has its row is named older, and the ones whose rows are gone missing.
    QVERIFY(other.Execute("update keyvora_fields set uid=(select uid from saved) where k=" +
                          BlockKey("bob", 0)));
    QCOMPARE(findings(), (QList<QStringList>{{"1", "2"}, {"3", "4", "5", "6"}, {}}));
    QVERIFY(records.AcceptRecordList().ok());
    QCOMPARE(findings(), nothing);
    QVERIFY(other.Execute("drop table saved"));

    // A list that does not open is said to be so; unsealing drops the list.
    QVERIFY(other.Execute("update keyvora_fields set uid=x'00' where k<0 and more='bob'"));
    QVERIFY(records.CheckRecordList()->unreadable);
    QVERIFY(records.DeleteAll().ok());
    QCOMPARE(findings(), nothing);
    QVERIFY(records.Unseal("pw").ok());
    QCOMPARE(*FieldsTable(s.connection, "bob").OwnerValue(), QByteArray());
}

// A store sealed by an earlier version holds each text sealed in its column: it is listed
// as it is, a changed record moves into its block with its identity, and unsealing gives
// every record back.
void SealedUsersTest::earlierFormIsReadAndMovesIntoItsBlock()
{
    SealedStore s;
    QVERIFY(s.Make());
    const std::shared_ptr<Session> session = s.LogIn("bob", "pw");
    UserRecords records(s.connection, session);
    QVERIFY(records.Seal("pw").ok());
    const QByteArray uid2 = [&] {
        SealedBlocks blocks(s.connection, "bob", *session->DataKey());
        return blocks.LoadAll().ok() ? blocks.Find("2")->uid.toByteArray() : QByteArray();
    }();
    // Written back in the earlier form, as that version left it: identities in the fields
    // table's record rows, the list of each record's sealed texts.
    const sealing::ValueSealer sealer(*session->DataKey(), "bob");
    QList<Record> earlier;
    for (const Record& plain : kPlain) {
        Record sealed(plain.id, {}, {}, {});
        for (const RecordField& field : kRecordFields)
            sealed.*field.text = QString::fromLatin1(
                sealer.Seal(field.sealedAs, plain.id.toUtf8(), (plain.*field.text).toUtf8()));
        QVERIFY(s.connection.Execute(statements::RecordUpdateRow(
            "bob",
            Column(s.connection, "select rowid from bob where ID=" + plain.id)[0].toLongLong(),
            sealed)));
        earlier << sealed;
    }
    FieldsTable fields(s.connection, "bob");
    QVERIFY(fields.DropBlocks().ok());
    QVERIFY(fields.Keep(earlier[1], {uid2, 5, 6, false}, {}).ok());
    QVERIFY(SealedRecordList(s.connection, "bob", *session->DataKey()).Rebuild().ok());

    QCOMPARE(Listed(records.List()), kPlain);
    QVERIFY(records.CheckRecordList()->IsEmpty());
    QVERIFY(records.Change(kPlain[1], {{}, "银行", "新口令", ""}).ok());
    QCOMPARE(RecordRows(s.connection, "bob")[1], Record("2", {}, {}, {}));
    QCOMPARE(RecordRows(s.connection, "bob")[0], earlier[0]);
    {
        SealedBlocks blocks(s.connection, "bob", *session->DataKey());
        QVERIFY(blocks.LoadAll().ok());
        QCOMPARE(blocks.Find("2")->uid.toByteArray(), uid2);
        QCOMPARE(blocks.Find("2")->made, 5);
        QVERIFY(blocks.Find("2")->changed > 6);
    }
    QVERIFY(!fields.IdentityOf(earlier[1])->has_value());
    QVERIFY(records.CheckRecordList()->IsEmpty());
    QList<Record> expected = kPlain;
    expected[1] = Record("2", "银行", "新口令", "");
    QCOMPARE(Listed(records.List()), expected);
    QVERIFY(records.Delete(kPlain[0]).ok());
    QVERIFY(records.CheckRecordList()->IsEmpty());
    // A merge moves what is left of the earlier form into blocks first.
    QCOMPARE(RecordRows(s.connection, "bob")[1], earlier[2]);
    QVERIFY(records.Merge(MergeSide{}).ok());
    QCOMPARE(RecordRows(s.connection, "bob")[1], Record("3", {}, {}, {}));
    QVERIFY(records.CheckRecordList()->IsEmpty());
    QCOMPARE(Listed(records.List()), expected.mid(1));
    QVERIFY(records.Unseal("pw").ok());
    QCOMPARE(RecordRows(s.connection, "bob"), expected.mid(1));
    QCOMPARE(fields.IdentityOf(expected[1])->value().uid, uid2);
}

// The login reads a sealed user's blocks while it derives the key; the first walk takes
// them only while nothing has changed since, never a stale record.
void SealedUsersTest::blocksReadAtLoginAreTakenWhileCurrent()
{
    SealedStore s;
    QVERIFY(s.Make());
    QVERIFY(UserRecords(s.connection, s.LogIn("bob", "pw")).Seal("pw").ok());

    const std::shared_ptr<Session> ahead = s.LogIn("bob", "pw");
    QVERIFY(ahead && ahead->Sealed());
    {
        std::optional<Session::ReadAhead> taken = ahead->TakeReadAhead();
        QVERIFY(taken && !taken->list.isEmpty());
        QCOMPARE(taken->blocks.size(), 1);
        ahead->KeepReadAhead(std::move(*taken));
    }
    QCOMPARE(Listed(UserRecords(s.connection, ahead).List()), kPlain);
    QVERIFY(!ahead->TakeReadAhead()); // taken once

    // Changed by another copy between the login and the first walk: read again.
    const std::shared_ptr<Session> stale = s.LogIn("bob", "pw");
    StoreConnection other;
    QVERIFY(other.Open(s.store.path, kPassword));
    QVERIFY(UserRecords(other, s.LogIn("bob", "pw")).Change(kPlain[0], {{}, "m", "p2", ""}).ok());
    QList<Record> expected = kPlain;
    expected[0] = Record("1", "m", "p2", "");
    QCOMPARE(Listed(UserRecords(s.connection, stale).List()), expected);
    QVERIFY(UserRecords(s.connection, stale).CheckRecordList()->IsEmpty());
}

QTEST_GUILESS_MAIN(SealedUsersTest)
#include "tst_sealedusers.moc"
