// The real program's 导入… and 导出…, as a person uses them: the list's right-click menu,
// Qt's file dialogs typed into with the keyboard, the password question and the message
// boxes, on an Xvfb display; the store and the written file read back afterwards.
#include "E2eSupport.h"

#include <QTest>

#include <sys/stat.h>

using namespace kvtest;

namespace {

// Right-clicks the list and picks the menu item that many steps down (disabled items
// are skipped, separators are never stops).
void PickMenuItem(const XSession& x, const QString& main, int steps)
{
    FocusWindow(x, main);
    x.Xdotool({"mousemove", "--window", main, "60", "150"});
    x.Xdotool({"click", "3"});
    QThread::msleep(500);
    QStringList keys;
    for (int i = 0; i < steps; ++i)
        keys << "Down";
    keys << "Return";
    x.Xdotool(QStringList{"key", "--delay", "80"} + keys);
}

// Types a path into the file dialog's file-name box (it has the focus when the dialog
// opens) and presses Enter.
bool ChooseFile(const XSession& x, ProgramRun& run, const QString& title, const QString& path)
{
    const QString dialog = run.Window(title, 30000);
    if (dialog.isEmpty())
        return false;
    x.Type(dialog, path);
    QThread::msleep(300);
    x.Keys(dialog, {"Return"});
    return run.WaitGone(dialog);
}

} // namespace

class TstRecordTransfer : public QObject
{
    Q_OBJECT

private slots:
    void importThenExport()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = PrepareRunWithUser(dir, "alice", "a1", {"mail|p5|备注"});
        QVERIFY(!program.isEmpty());
        const QString source = dir.filePath("bitwarden.csv");
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
                       "login_password,login_totp\n"
                       ",,login,,备注,,0,,mail,p5,\n"
                       "工作,,login,Intranet,\"两行\n说明\",,0,https://intra.example,张三,口令 1,\n"
                       ",,note,Codes,111,,0,,,,\n");
        }

        ProgramRun run(x);
        QVERIFY(run.Start(program));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");
        const QString main = LogIn(x, run, login, "alice", "a1");
        QVERIFY2(!main.isEmpty(), "MainWindow did not appear");

        // 导入…: the seventh stop of the menu (添加 修改 删除 复制用户名 复制口令 导入…).
        PickMenuItem(x, main, 6);
        QVERIFY2(ChooseFile(x, run, QStringLiteral("^导入记录$"), source),
                 "the import file dialog did not take the path");
        ShownBox summary;
        const QString asked = AnswerMessage(x, run, "Return", kMessageTitle, &summary);
        QVERIFY2(asked.contains("（Bitwarden 格式） 添加 1 条记录") &&
                     asked.contains("跳过 1 行已有的记录（第 2 行）") &&
                     asked.contains("跳过 1 行不是登录项（安全笔记、别名、卡片等）（第 5 行）"),
                 qPrintable(asked));
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("已添加 1 条记录。"));
        const QList<kv::Record> expected{
            kv::Record("1", "mail", "p5", "备注"),
            kv::Record("2", "张三", "口令 1",
                       "Intranet | https://intra.example | 两行\n说明 | 工作")};
        QCOMPARE(ReadStore(dir.path()).records.value("alice"), expected);

        // 导出…: the password again, the warning, then the file.
        const QString target = dir.filePath("exported.csv");
        PickMenuItem(x, main, 7);
        const QString question = run.Window(QStringLiteral("^导出记录$"), 30000);
        QVERIFY2(!question.isEmpty(), "the password question did not appear");
        x.Type(question, "a1");
        x.Keys(question, {"Return"});
        QVERIFY(run.WaitGone(question));
        QVERIFY(AnswerMessage(x, run, "Return").contains("每一个口令都是明文"));
        QVERIFY2(ChooseFile(x, run, QStringLiteral("^导出记录$"), target),
                 "the export file dialog did not take the path");
        QVERIFY(AnswerMessage(x, run, "Return").startsWith("已导出 2 条记录到 " + target));
        QCOMPARE(FileContents(target),
                 QByteArray("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\"\r\n"
                            "\"alice\",\"mail\",\"mail\",\"p5\",\"\",\"备注\"\r\n"
                            "\"alice\",\"张三\",\"张三\",\"口令 1\",\"\",\"Intranet | "
                            "https://intra.example | 两行\n说明 | 工作\"\r\n"));
        struct stat info
        {
        };
        QCOMPARE(stat(QFile::encodeName(target).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QVERIFY(run.Running());
    }
};

QTEST_GUILESS_MAIN(TstRecordTransfer)
#include "tst_record_transfer.moc"
