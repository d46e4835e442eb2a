// The real program as people use it, in a real X server: creating login users with the
// keyboard, logging in, working with records, managing users through the link, and the
// skin library the program writes next to itself.
#include "E2eSupport.h"

#include <QTest>

using namespace kvtest;

class TstUserJourney : public QObject
{
    Q_OBJECT

private slots:
    void firstStartWithTwoUsers()
    {
        // Each test starts its own X server and its own temporary run directory, so no state
        // carries over between the three journeys.
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = PrepareRunDirectory(dir);
        QVERIFY(ProvisionStore(dir.path()));
        const QString skinIni = dir.filePath("skin.ini");
        // The last-user file must not exist before the first run, so that its later contents can
        // only have been written by this run.
        QVERIFY(!QFile::exists(skinIni));

        ProgramRun run(x);
        QVERIFY(run.Start(program));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");

        CreateUserWithKeyboard(x, run, login, "alice", "pw-a");
        // A failed QVERIFY inside a helper only leaves the helper, so the test checks the failure
        // flag itself and stops rather than typing into a window that may not be there.
        if (QTest::currentTestFailed())
            return;
        CreateUserWithKeyboard(x, run, login, "bob", "pw-b", true);
        if (QTest::currentTestFailed())
            return;
        StoreState store = ReadStore(dir.path());
        // Each user's stored entry holds the password twice, once for each box of the creation
        // dialog; both users get an entry, and the tables are listed in sorted order, one per
        // user.
        QCOMPARE(store.users.value("alice"), QStringList({"pw-a", "pw-a"}));
        QCOMPARE(store.users.value("bob"), QStringList({"pw-b", "pw-b"}));
        QCOMPARE(store.tables, QStringList({"alice", "bob"}));
        // Creating users writes no last-user file; only a login attempt does.
        QVERIFY(!QFile::exists(skinIni));

        QString main = LogIn(x, run, login, "alice", "pw-a");
        QVERIFY2(!main.isEmpty(), "MainWindow did not appear after alice's login");
        QVERIFY(run.WaitGone(login));
        // A login attempt writes the name of the user who tried it into skin.ini, with nothing
        // else in the file.
        QCOMPARE(FileContents(skinIni), QByteArray("alice"));

        // Three records are added one by one, and the store is expected to number them "1", "2"
        // and "3" in the order they were added.
        for (int i = 1; i <= 3; ++i) {
            AddRecord(x, run, dir.path(), main, "alice",
                      {QStringLiteral("acct%1").arg(i), QStringLiteral("secret%1").arg(i),
                       QStringLiteral("note %1").arg(i)},
                      i);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(ReadStore(dir.path()).records.value("alice"),
                 QList<kv::Record>({kv::Record("1", "acct1", "secret1", "note 1"),
                                    kv::Record("2", "acct2", "secret2", "note 2"),
                                    kv::Record("3", "acct3", "secret3", "note 3")}));

        // Delete the selected record: the first row, selected after every refill. The list
        // as the confirmation box saw it holds exactly the stored records.
        const QString list = QStringLiteral("主界面_超级列表框");
        // The box snapshot records the list contents and the current row at the moment the
        // confirmation appeared, so the test can tell which row the program was about to delete.
        ShownBox seen;
        QList<kv::Record> stored = ReadStore(dir.path()).records.value("alice");
        ClickOn(x, main, at::kMainDelete);
        QCOMPARE(AnswerMessage(x, run, "Return", kMessageTitle, &seen),
                 QStringLiteral("你确定删除？"));
        const QList<kv::Record> listed = seen.Records(list);
        // The lists are compared sorted, because only the set of rows has to match the store, not
        // the order in which the list shows them.
        QCOMPARE(kvtest::Sorted(listed), kvtest::Sorted(stored));
        // Row 0 is current, so the row that gets deleted is the first one listed.
        QCOMPARE(seen.current.value(list), 0);
        // The deletion reaches the store only after the box is answered, so the test polls until
        // alice has two records left.
        QVERIFY(WaitForStore(
            dir.path(), [](const StoreState& s) { return s.records.value("alice").size() == 2; }));
        // The expected store is the earlier one minus the first listed row, whichever stored
        // record that turns out to be.
        stored.removeOne(listed.first());
        QCOMPARE(ReadStore(dir.path()).records.value("alice"), stored);

        ClickOn(x, main, at::kMainDeleteAll);
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("你确定全部删除？"));
        // Deleting all records brings two boxes: the confirmation, answered with Return, and then
        // the success message.
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("全部删除成功"));
        QVERIFY(ReadStore(dir.path()).records.value("alice").isEmpty());

        // After a delete-all the numbering starts again, so the new record gets id "1" and not
        // "4".
        AddRecord(x, run, dir.path(), main, "alice", {"mail", "p@ss", "after delete-all"}, 1);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ReadStore(dir.path()).records.value("alice"),
                 QList<kv::Record>({kv::Record("1", "mail", "p@ss", "after delete-all")}));

        // Back to the login window, which shows again with empty boxes.
        ClickOn(x, main, at::kMainReturn);
        QVERIFY(run.WaitGone(main));
        // The login window that shows again must have the same window id, so the program reuses
        // the hidden window rather than creating a new one.
        QCOMPARE(run.Window(kLoginTitle, 15000), login);
        main = LogIn(x, run, login, "bob", "pw-b");
        QVERIFY2(!main.isEmpty(), "MainWindow did not appear after bob's login");
        // bob's login overwrites skin.ini, which now holds only his name.
        QCOMPARE(FileContents(skinIni), QByteArray("bob"));

        // bob's list is empty although alice has a record: nothing to delete.
        ClickOn(x, main, at::kMainDelete);
        // On an empty list the program shows a different message instead of the confirmation, and
        // the snapshot shows the list with no rows, even though alice still has a record.
        QCOMPARE(AnswerMessage(x, run, "Return", kMessageTitle, &seen), QStringLiteral("没有用户"));
        QCOMPARE(seen.lists.value(list), QStringList());
        AddRecord(x, run, dir.path(), main, "bob", {"bank", "1234", ""}, 1);
        if (QTest::currentTestFailed())
            return;
        // The row bob sees and deletes is his own; alice's record stays.
        ClickOn(x, main, at::kMainDelete);
        QCOMPARE(AnswerMessage(x, run, "Return", kMessageTitle, &seen),
                 QStringLiteral("你确定删除？"));
        // The confirmation snapshot must show exactly bob's one row, and none of alice's.
        QCOMPARE(seen.Records(list), QList<kv::Record>({kv::Record("1", "bank", "1234", "")}));
        QVERIFY(WaitForStore(dir.path(),
                             [](const StoreState& s) { return s.records.value("bob").isEmpty(); }));
        store = ReadStore(dir.path());
        // Deleting bob's row must leave alice's record from after the delete-all exactly as it
        // was.
        QCOMPARE(store.records.value("alice"),
                 QList<kv::Record>({kv::Record("1", "mail", "p@ss", "after delete-all")}));

        // Escape on the main window ends the program, which must exit with code 0 within 15
        // seconds.
        x.Keys(main, {"Escape"});
        int exitCode = -1;
        QVERIFY(run.Finish(15000, &exitCode));
        QCOMPARE(exitCode, 0);
        // Quitting does not rewrite skin.ini: it still names the last user who logged in.
        QCOMPARE(FileContents(skinIni), QByteArray("bob"));
        // An outside tool then checks the store on disk; its output is shown in the message if it
        // fails.
        const CheckOutcome check = CheckWithTool(dir.path());
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    }

    void manageUsersThroughTheLink()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        // The records are given as "account|password|note"; an empty last field gives an empty
        // note, as bob's record read back later shows.
        const QString program = PrepareRunWithUser(dir, "alice", "a1", {"web|w1|", "mail|m1|x"});
        QVERIFY(!program.isEmpty());
        QVERIFY(AddUserToStore(dir.path(), "bob", "b1", {"bank|b|"}));

        ProgramRun run(x);
        QVERIFY(run.Start(program));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");

        // Change alice's password (alice is first in the sorted list and selected).
        ClickOn(x, login, at::kManageLink);
        QString admin = run.Window(kAdminTitle, 15000);
        QVERIFY2(!admin.isEmpty(), "UserAdminWindow did not appear after a click on the link");
        // Its title bar shows nothing (Qt would put the program's name there).
        QCOMPARE(x.Property(admin, "_NET_WM_NAME"), QStringLiteral("_NET_WM_NAME(UTF8_STRING) ="));
        QCOMPARE(x.Property(admin, "WM_NAME"), QStringLiteral("WM_NAME(STRING) ="));
        // Changing the password takes three steps on one panel: the old password, which is checked
        // first, then a confirmation box, then the new password typed in two boxes.
        ClickOn(x, admin, at::kAdminChangePassword);
        TypeInto(x, run, admin, "管理_编辑框1", "wrong");
        ClickOn(x, admin, at::kAdminPanelConfirm);
        // A wrong old password brings an error box and leaves the panel waiting for another try.
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("口令输入错误，请重新输入"));
        TypeInto(x, run, admin, "管理_编辑框1", "a1");
        ClickOn(x, admin, at::kAdminPanelConfirm);
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("你确定更改？"));
        TypeInto(x, run, admin, "管理_编辑框2", "a2");
        ClickOn(x, admin, at::kAdminRepeatBox);
        TypeInto(x, run, admin, "管理_编辑框3", "a2");
        ClickOn(x, admin, at::kAdminPanelConfirm);
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("更改成功"));
        // The new password is stored in both slots at once.
        QCOMPARE(ReadStore(dir.path()).users.value("alice"), QStringList({"a2", "a2"}));
        x.Keys(admin, {"Escape"});
        QVERIFY(run.WaitGone(admin));

        // The old password is refused, the new one accepted.
        EnterLogin(x, run, login, "alice", "a1");
        // The store has changed, so the old password now fails at login with an error box.
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("您输入的口令错误！"));
        // After a refused password the box is empty, so typing into it gives exactly "a2", with
        // nothing left over from before.
        TypeInto(x, run, login, "口令_编辑框", "a2"); // the emptied password box
        x.Keys(login, {"Return"});
        // The wait here is longer than for the other windows, because the main window only appears
        // after the login has been checked.
        const QString main = run.Window(kMainTitle, 30000);
        QVERIFY2(!main.isEmpty(), "the new password did not log in");
        ClickOn(x, main, at::kMainReturn);
        QVERIFY(run.WaitGone(main));
        QCOMPARE(run.Window(kLoginTitle, 15000), login);

        // Delete alice: a wrong password first, then hers.
        ClickOn(x, login, at::kManageLink);
        admin = run.Window(kAdminTitle, 15000);
        QVERIFY2(!admin.isEmpty(), "UserAdminWindow did not appear the second time");
        ClickOn(x, admin, at::kAdminDeleteUser);
        // The delete panel takes the user's password in its own edit box, separate from the three
        // boxes of the change panel.
        TypeInto(x, run, admin, "管理_编辑框", "a1");
        ClickOn(x, admin, at::kAdminPanelConfirm);
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("口令输入错误，请重新输入"));
        // A refused password must not delete anything: alice is still in the store after the error
        // box.
        QVERIFY(ReadStore(dir.path()).users.contains("alice"));
        TypeInto(x, run, admin, "管理_编辑框", "a2");
        ClickOn(x, admin, at::kAdminPanelConfirm);
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("你确定删除？"));
        QVERIFY(WaitForStore(dir.path(),
                             [](const StoreState& s) { return !s.users.contains("alice"); }));
        const StoreState store = ReadStore(dir.path());
        // Deleting alice removes her entry and her table; bob's entry, table and record stay
        // exactly as they were.
        QCOMPARE(store.users.keys(), QStringList({"bob"}));
        QCOMPARE(store.tables, QStringList({"bob"}));
        QCOMPARE(store.records.value("bob"), QList<kv::Record>({kv::Record("1", "bank", "b", "")}));
        x.Keys(admin, {"Escape"});
        QVERIFY(run.WaitGone(admin));

        EnterLogin(x, run, login, "alice", "a2");
        // Logging in as a user who has been deleted brings a different message from the one for a
        // wrong password.
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("此用户没有创建"));

        x.Keys(login, {"Escape"});
        int exitCode = -1;
        QVERIFY(run.Finish(15000, &exitCode));
        QCOMPARE(exitCode, 0);
        const CheckOutcome check = CheckWithTool(dir.path());
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    }

    void skinLibraryWrittenOnceThenLeftAlone()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = PrepareRunDirectory(dir);
        QVERIFY(ProvisionStore(dir.path()));
        // The program writes the skin library next to itself in the run directory, not somewhere
        // shared.
        const QString library = dir.filePath("libkvskin.so");
        QVERIFY(!QFile::exists(library));
        // KV_BINARY_DIR is set when the build is configured; the library built there is the
        // reference that the program's embedded copy is compared against.
        const QByteArray built =
            FileContents(QStringLiteral(KV_BINARY_DIR "/skin/lib/libkvskin.so"));
        QVERIFY2(!built.isEmpty(), "the skin library was not built");

        QString identity;
        // The program is started twice in the same directory: the first start must write the
        // library, and the second must find it and leave it alone.
        for (int start = 1; start <= 2; ++start) {
            ProgramRun run(x);
            QVERIFY(run.Start(program));
            const QString login = run.Window(kLoginTitle);
            QVERIFY2(!login.isEmpty(),
                     qPrintable(QStringLiteral("start %1: no login window").arg(start)));
            // The library is the program's embedded copy, byte for byte.
            QCOMPARE(FileContents(library), built);
            // Nothing else of that name is left behind (a half-written copy, say).
            QCOMPARE(QDir(dir.path()).entryList({"libkvskin.so*"}, QDir::AllEntries | QDir::Hidden),
                     QStringList({"libkvskin.so"}));
            // The identity taken after the first start is the reference; the second start must
            // show the same one, so any rewrite or replacement between the starts fails this
            // comparison.
            if (start == 1)
                identity = FileIdentity(library);
            else
                QCOMPARE(FileIdentity(library), identity); // not rewritten, not replaced
            // Escape on the login window ends the program; it has to exit with 0 before the next
            // start, or two runs would share the directory.
            x.Keys(login, {"Escape"});
            int exitCode = -1;
            QVERIFY(run.Finish(15000, &exitCode));
            QCOMPARE(exitCode, 0);
        }
    }
};

QTEST_GUILESS_MAIN(TstUserJourney)
#include "tst_user_journey.moc"
