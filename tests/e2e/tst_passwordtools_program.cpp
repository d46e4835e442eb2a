// The main window's password tools in the real program under Xvfb, driven by keys as a
// person would: a generated password stored, passwords hidden in the list, and a find by
// pinyin whose Ctrl+C puts the record's real password on the clipboard.
#include "E2eSupport.h"

#include <QJsonArray>
#include <QSet>
#include <QTest>

using namespace kvtest;

class TstPasswordToolsProgram : public QObject
{
    Q_OBJECT

private slots:
    // The right-click menus of the list and of a password box, as the real program pops
    // them up: each item with a key shows it, and the items without one show none.
    void menusShowTheirKeys()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = PrepareRunWithUser(dir, "alice", "a1", {"mail|m-pass|"});
        QVERIFY(!program.isEmpty());
        ProgramRun run(x);
        QVERIFY(run.Start(program));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");
        const QString main = LogIn(x, run, login, "alice", "a1");
        QVERIFY2(!main.isEmpty(), "MainWindow did not appear");

        const auto keys = [](const QJsonObject& menu) {
            QMap<QString, QString> shown;
            for (const QJsonValue& value : menu.value("items").toArray())
                if (!value.toObject().value("separator").toBool())
                    shown.insert(value.toObject().value("text").toString(),
                                 value.toObject().value("key").toString());
            return shown;
        };
        x.Front(main);
        x.Xdotool({"mousemove", "--window", main, "60", "150"});
        x.Xdotool({"click", "3"});
        const QMap<QString, QString> list = keys(run.NextEntry("menu", 15000));
        x.Xdotool({"key", "Escape"});
        const QMap<QString, QString> expected{{"复制口令", "Ctrl+C"}, {"复制用户名", "Ctrl+B"},
                                              {"隐藏口令", "Ctrl+H"}, {"添加", ""},
                                              {"修改", ""},           {"删除", ""}};
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVERIFY2(list.contains(it.key()), qPrintable(QStringList(list.keys()).join(",")));
            QCOMPARE(list.value(it.key()), it.value());
        }
        // No key stands for two items.
        QStringList shownKeys = list.values();
        shownKeys.removeAll(QString());
        QCOMPARE(QSet<QString>(shownKeys.cbegin(), shownKeys.cend()).size(), shownKeys.size());

        // The add panel's password box, its menu opened from the keyboard.
        ClickOn(x, main, at::kMainAdd);
        TypeInto(x, run, main, "主界面_添加用户编辑框", "new");
        x.Keys(main, {"Tab"});
        QVERIFY(run.WaitFocus("主界面_添加口令编辑框"));
        x.Keys(main, {"Menu"});
        const QMap<QString, QString> box = keys(run.NextEntry("menu", 15000));
        x.Xdotool({"key", "Escape"});
        QCOMPARE(box.value("生成随机口令"), QString("Ctrl+G"));
        QVERIFY2(box.size() > 1, qPrintable(QStringList(box.keys()).join(",")));
    }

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
