// A sealed login user in the real program, in a real X server: sealing from the list's
// right-click menu, the login with a wrong and the right password, the records shown
// plain while the store holds them sealed, and the password change in user
// administration that leaves every record as it was.
#include "E2eSupport.h"

#include <QTest>

using namespace kvtest;

namespace {

// Sealed records are held in the fields table: their rows keep their IDs and empty texts.
bool AllSealed(const QList<kv::Record>& records)
{
    for (const kv::Record& record : records)
        for (const QString& text : kv::FieldTexts(record))
            if (!text.isEmpty())
                return false;
    return !records.isEmpty();
}

} // namespace

class TstSealedJourney : public QObject
{
    Q_OBJECT

private slots:
    void sealLogInAndChangeThePassword()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = PrepareRunWithUser(dir, "alice", "a1", {"web|w1|", "mail|m1|x"});
        QVERIFY(!program.isEmpty());
        const QList<kv::Record> plain = ReadStore(dir.path()).records.value("alice");

        ProgramRun run(x);
        QVERIFY(run.Start(program));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");
        QString main = LogIn(x, run, login, "alice", "a1");
        QVERIFY2(!main.isEmpty(), "MainWindow did not appear");

        // The menu's item, then the password again.
        QCOMPARE(PickMenuItem(x, run, main, QStringLiteral("加密我的记录…")), QString());
        const QString dialog = run.Window(kMessageTitle, 15000);
        QVERIFY2(!dialog.isEmpty(), "the password dialog did not appear");
        x.Type(dialog, "a1");
        x.Keys(dialog, {"Return"});
        QVERIFY(run.WaitGone(dialog));
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("加密完成"));
        StoreState store = ReadStore(dir.path());
        QVERIFY2(AllSealed(store.records.value("alice")),
                 qPrintable(kvtest::AllTexts(store.records.value("alice"))));
        QVERIFY(store.users.value("alice").value(0).startsWith("kv1$argon2id$"));
        const QList<kv::Record> sealed = store.records.value("alice");

        // Back, a wrong password told as for anyone, then the right one: the list plain.
        ClickOn(x, main, at::kMainReturn);
        QVERIFY(run.WaitGone(main));
        EnterLogin(x, run, login, "alice", "a2");
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("您输入的口令错误！"));
        TypeInto(x, run, login, "口令_编辑框", "a1");
        x.Keys(login, {"Return"});
        main = run.Window(kMainTitle, 30000);
        QVERIFY2(!main.isEmpty(), "the sealed user's login did not open the list");
        ShownBox seen;
        ClickOn(x, main, at::kMainDelete);
        QCOMPARE(AnswerMessage(x, run, "Escape", kMessageTitle, &seen),
                 QStringLiteral("你确定删除？"));
        QCOMPARE(kvtest::Sorted(seen.Records("主界面_超级列表框")), kvtest::Sorted(plain));
        ClickOn(x, main, at::kMainReturn);
        QVERIFY(run.WaitGone(main));

        // The password change in two panels: the key re-wrapped, no record touched.
        QCOMPARE(ChangePasswordThroughAdmin(x, run, login, "a1", "n2"), QStringLiteral("更改成功"));
        const QString keyText = store.users.value("alice").value(0);
        store = ReadStore(dir.path());
        QCOMPARE(store.records.value("alice"), sealed);
        QVERIFY(store.users.value("alice").value(0).startsWith("kv1$argon2id$"));
        QVERIFY(store.users.value("alice").value(0) != keyText);

        EnterLogin(x, run, login, "alice", "a1");
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("您输入的口令错误！"));
        TypeInto(x, run, login, "口令_编辑框", "n2");
        x.Keys(login, {"Return"});
        QVERIFY2(!run.Window(kMainTitle, 30000).isEmpty(), "the new password did not log in");
    }
};

QTEST_GUILESS_MAIN(TstSealedJourney)
#include "tst_sealed_journey.moc"
