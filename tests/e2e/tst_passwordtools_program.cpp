// The main window's password tools in the real program under Xvfb, driven by keys as a
// person would: a generated password stored, passwords hidden in the list, and a find by
// pinyin whose Ctrl+C puts the record's real password on the clipboard.
#include "E2eSupport.h"

#include <QTest>

using namespace kvtest;

class TstPasswordToolsProgram : public QObject
{
    Q_OBJECT

private slots:
    void generateHideAndFindByPinyin()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = PrepareRunWithUser(
            dir, "alice", "a1", {"mail|m-pass|工作", "支付宝|zfb secret 1|", "QQ邮箱|qq-pass|"});
        QVERIFY(!program.isEmpty());

        ProgramRun run(x);
        QVERIFY(run.Start(program));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");
        const QString main = LogIn(x, run, login, "alice", "a1");
        QVERIFY2(!main.isEmpty(), "MainWindow did not appear");

        // Ctrl+G in the add panel's password box: the record keeps what was generated.
        ClickOn(x, main, at::kMainAdd);
        TypeInto(x, run, main, "主界面_添加用户编辑框", "new");
        x.Keys(main, {"Tab"});
        QVERIFY(run.WaitFocus("主界面_添加口令编辑框"));
        x.Keys(main, {"ctrl+g"});
        ClickOn(x, main, at::kAddPanelConfirm);
        QVERIFY(WaitForStore(
            dir.path(), [](const StoreState& s) { return s.records.value("alice").size() == 4; }));
        const kv::Record added = ReadStore(dir.path()).records.value("alice").last();
        QCOMPARE(added.id, QStringLiteral("4"));
        QCOMPARE(added.user, QStringLiteral("new"));
        const QString generated = added.password;
        QCOMPARE(generated.size(), 20);
        QVERIFY(added.remark.isEmpty());
        for (const QRegularExpression& kind :
             {QRegularExpression("[a-z]"), QRegularExpression("[A-Z]"), QRegularExpression("[2-9]"),
              QRegularExpression("[^a-zA-Z0-9]")})
            QVERIFY2(generated.contains(kind), qPrintable(generated));

        // Ctrl+H: every password masked in the list, as a message box's probe sees it.
        FocusWindow(x, main);
        x.Keys(main, {"ctrl+h"});
        ClickOn(x, main, at::kMainDelete);
        ShownBox box;
        QCOMPARE(AnswerMessage(x, run, "Escape", kMessageTitle, &box),
                 QStringLiteral("你确定删除？"));
        const QList<kv::Record> rows = box.Records("主界面_超级列表框");
        QCOMPARE(rows.size(), 4);
        for (const kv::Record& row : rows)
            QVERIFY2(row.password == QStringLiteral("••••••••"), qPrintable(row.password));
        QCOMPARE(ReadStore(dir.path()).records.value("alice").size(), 4);

        // Ctrl+F, "zfb", Ctrl+C: 支付宝's real password, though the list hides it.
        FocusWindow(x, main);
        x.Keys(main, {"ctrl+f"});
        QVERIFY(run.WaitFocus("主界面_查找编辑框"));
        x.Type(main, "zfb");
        x.Keys(main, {"ctrl+c"});
        QTRY_COMPARE_WITH_TIMEOUT(ReadClipboard(x).text, QStringLiteral("zfb secret 1"), 15000);
        QVERIFY(run.Running());
    }
};

QTEST_GUILESS_MAIN(TstPasswordToolsProgram)
#include "tst_passwordtools_program.moc"
