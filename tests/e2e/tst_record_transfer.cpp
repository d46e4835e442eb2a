// The real program's 导入… and 导出…, as a person uses them: the list's right-click menu,
// Qt's file dialogs typed into with the keyboard, the password question and the message
// boxes, on an Xvfb display; the store and the written file read back afterwards.
#include "E2eSupport.h"

#include <QTest>

#include <sys/stat.h>

using namespace kvtest;

namespace {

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

// 导出…'s two questions answered as a person answers them: the login password again, then
// yes to the warning that the file is plain text. Empty when both were answered; otherwise
// what went wrong, in angle brackets.
QString AnswerExportQuestions(const XSession& x, ProgramRun& run, const QString& main,
                              const QString& password)
{
    const QString picked = PickMenuItem(x, run, main, QStringLiteral("导出…"));
    if (!picked.isEmpty())
        return picked;
    const QString question = run.Window(QStringLiteral("^导出记录$"), 30000);
    if (question.isEmpty())
        return QStringLiteral("<the password question did not appear>");
    x.Type(question, password);
    x.Keys(question, {"Return"});
    if (!run.WaitGone(question))
        return QStringLiteral("<the password question stayed>");
    const QString warning = AnswerMessage(x, run, "Return");
    if (!warning.contains("每一个口令都是明文"))
        return QStringLiteral("<warned: ") + warning + u'>';
    return {};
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

        QCOMPARE(PickMenuItem(x, run, main, QStringLiteral("导入…")), QString());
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
            kv::Record("2", "张三", "口令 1", "Intranet | 两行\n说明")};
        QCOMPARE(ReadStore(dir.path()).records.value("alice"), expected);

        // 导出…: the password again, the warning, then the file.
        const QString target = dir.filePath("exported.csv");
        QCOMPARE(AnswerExportQuestions(x, run, main, "a1"), QString());
        QVERIFY2(ChooseFile(x, run, QStringLiteral("^导出记录$"), target),
                 "the export file dialog did not take the path");
        QVERIFY(AnswerMessage(x, run, "Return").startsWith("已导出 2 条记录到 " + target));
        // Keyvora's own layout, the first file type: every field, the tags as JSON.
        QCOMPARE(FileContents(target),
                 QByteArray(
                     "\"用户名\",\"口令\",\"备注\",\"网址\",\"验证码\",\"标签\",\"自定义字段\"\r\n"
                     "\"mail\",\"p5\",\"备注\",\"\",\"\",\"\",\"\"\r\n"
                     "\"张三\",\"口令 1\",\"Intranet | 两行\n说明\",\"https://intra.example\",\"\","
                     "\"[\"\"工作\"\"]\",\"\"\r\n"));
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
