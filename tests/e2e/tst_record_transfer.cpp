// The real program's 导入… and 导出…, as a person uses them: the list's right-click menu,
// Qt's file dialogs typed into with the keyboard (the export's file type chosen there), the
// password question and the message boxes, on an Xvfb display; between them 详细信息… and
// the one-time code copied; the store and the written file read back afterwards.
#include "E2eSupport.h"

#include "store/LoginUsers.h"
#include "store/OneTimeCode.h"
#include "store/UserRecords.h"

#include <QDateTime>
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

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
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

// A login user's records and what each keeps beyond its texts, read with the store's own
// classes as that user.
struct Kept
{
    QString failure; // empty when read
    QList<kv::Record> records;
    QHash<QString, kv::RecordExtras> extras;
};

Kept ReadKept(const QString& directory, const QString& user, const QString& password)
{
    kv::StoreConnection connection;
    if (!connection.Open(StoreFileIn(directory), QString::fromLatin1(kv::kStorePassword)))
        return {QStringLiteral("the store did not open"), {}, {}};
    const kv::StoreOutcome<kv::LoginIdentity> identity =
        kv::LoginUsers(connection).Identify(user, password);
    if (!identity.ok())
        return {QStringLiteral("no login: ") + identity.status.reason, {}, {}};
    kv::UserRecords records(connection, *identity);
    const kv::StoreOutcome<kv::UserRecords::Listed> listed = records.ListWithExtras();
    if (!listed.ok())
        return {QStringLiteral("not listed: ") + listed.status.reason, {}, {}};
    return {QString(), listed->records, listed->extras};
}

// Every further field of every record, one line each, for a failure to show.
QString Shown(const QHash<QString, kv::RecordExtras>& all)
{
    QStringList lines;
    for (auto kept = all.cbegin(); kept != all.cend(); ++kept) {
        QStringList custom;
        for (const kv::CustomField& field : kept->custom)
            custom << field.name + u'=' + field.value + (field.secret ? "(secret)" : "");
        lines << QStringLiteral("%1: address \"%2\" code \"%3\" tags [%4] custom [%5]")
                     .arg(kept.key(), kept->address, kept->oneTimeCode, kept->tags.join(u','),
                          custom.join(u','));
    }
    lines.sort();
    return lines.join(u'\n');
}

// The codes the URI gives at two moments less than one period apart: a code taken at any
// moment in between is one of them.
QStringList CodesBetween(const QString& uri, qint64 from, qint64 to)
{
    QStringList codes;
    for (const qint64 at : {from, to})
        if (const std::optional<kv::otp::Code> code = kv::otp::CodeAt(uri, at))
            codes << code->digits;
    return codes;
}

// The next dialog of that title the probe saw (the file dialogs before it are passed
// over); an empty object when none was shown in time.
QJsonObject NextDialog(ProgramRun& run, const QString& title)
{
    for (;;) {
        const QJsonObject dialog = run.NextEntry(QStringLiteral("dialog"), 15000);
        if (dialog.isEmpty() || dialog.value("title").toString() == title)
            return dialog;
    }
}

// The text a dialog the probe saw showed in its control of that name.
QString DialogText(const QJsonObject& dialog, const QString& control)
{
    for (const QJsonValue& pair : dialog.value("texts").toArray())
        if (pair.toArray().at(0).toString() == control)
            return pair.toArray().at(1).toString();
    return QStringLiteral("<no %1>").arg(control);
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

    // A person brings a Bitwarden export with one-time codes, custom fields and a folder,
    // sees the current code in 详细信息…, copies it with Ctrl+T, leaves again in Bitwarden's
    // layout, and that file gives another login user every record and field exactly.
    void bitwardenJourneyKeepsEveryField()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = PrepareRunWithUser(dir, "alice", "a1");
        QVERIFY(!program.isEmpty());
        const QString source = dir.filePath("bitwarden.csv");
        const QString secret = QStringLiteral("JBSWY3DPEHPK3PXP");
        const QString mailCode = QStringLiteral(
            "otpauth://totp/Mail:li?secret=GEZDGNBVGY3TQOJQ&algorithm=SHA256&digits=8&period=60");
        // A bare base32 secret, two custom fields (one value over two lines), a folder and a
        // favourite mark; then an otpauth URI (SHA-256, 8 digits, 60 s) on a record whose
        // title is its address's host.
        const QString csv =
            QStringLiteral("folder,favorite,type,name,notes,fields,reprompt,login_uri,"
                           "login_username,login_password,login_totp\n"
                           "工作,1,login,Intranet,\"两行\n说明\",\"PIN: 4321\n恢复码: abcd "
                           "efgh\nijkl\",0,https://intra.example/login,张三,口令 1,%1\n"
                           ",,login,mail.example,,,0,https://mail.example,li@mail.example,p5,%2\n")
                .arg(secret, mailCode);
        QVERIFY(WriteFile(source, csv.toUtf8()));
        const QString intranetCode = kv::otp::KeptUri(secret);
        QVERIFY(intranetCode.startsWith("otpauth://totp/"));
        const QList<kv::Record> expected{kv::Record("1", "张三", "口令 1", "Intranet | 两行\n说明"),
                                         kv::Record("2", "li@mail.example", "p5", "")};
        kv::RecordExtras intranet;
        intranet.address = "https://intra.example/login";
        intranet.oneTimeCode = intranetCode;
        intranet.tags = QStringList{"工作"};
        intranet.custom = {{"PIN", "4321", true}, {"恢复码", "abcd efgh\nijkl", true}};
        kv::RecordExtras mail;
        mail.address = "https://mail.example";
        mail.oneTimeCode = mailCode;
        const QHash<QString, kv::RecordExtras> expectedExtras{{"1", intranet}, {"2", mail}};

        ProgramRun run(x);
        QVERIFY(run.Start(program));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");
        const QString main = LogIn(x, run, login, "alice", "a1");
        QVERIFY2(!main.isEmpty(), "MainWindow did not appear");

        // 导入…, on an empty list.
        QCOMPARE(PickMenuItem(x, run, main, QStringLiteral("导入…")), QString());
        QVERIFY2(ChooseFile(x, run, QStringLiteral("^导入记录$"), source),
                 "the import file dialog did not take the path");
        const QString asked = AnswerMessage(x, run, "Return");
        QVERIFY2(asked.contains("（Bitwarden 格式） 添加 2 条记录") &&
                     asked.contains("不保存“favorite”列（第 2 行）"),
                 qPrintable(asked));
        QCOMPARE(AnswerMessage(x, run, "Return"), QStringLiteral("已添加 2 条记录。"));
        Kept kept = ReadKept(dir.path(), "alice", "a1");
        QCOMPARE(kept.failure, QString());
        QCOMPARE(kept.records, expected);
        QVERIFY2(kept.extras == expectedExtras, qPrintable(Shown(kept.extras)));

        // Ctrl+I on the first row, selected after the import: the current code, the secrets
        // masked. The dialog showed the code at a moment between the two taken here.
        qint64 before = QDateTime::currentSecsSinceEpoch();
        x.Keys(main, {"ctrl+i"});
        const QJsonObject details = NextDialog(run, QStringLiteral("详细信息 - 张三"));
        qint64 after = QDateTime::currentSecsSinceEpoch();
        QVERIFY2(!details.isEmpty(), "the details of the first record did not show");
        const QString shownCode = DialogText(details, "详细信息_验证码标签");
        const QStringList codes = CodesBetween(intranetCode, before, after);
        QVERIFY2(!codes.isEmpty() && codes.contains(shownCode.section(u'（', 0, 0)) &&
                     shownCode.contains("（还剩 "),
                 qPrintable(shownCode + " / " + codes.join(u' ')));
        QCOMPARE(DialogText(details, "详细信息_网址编辑框"), intranet.address);
        QCOMPARE(DialogText(details, "详细信息_标签编辑框"), QStringLiteral("工作"));
        const QString masked = QJsonDocument(details.value("texts").toArray()).toJson();
        QVERIFY2(!masked.contains(secret) && !masked.contains("4321"), qPrintable(masked));
        const QString dialog = run.Window(QStringLiteral("^详细信息 - 张三$"), 15000);
        QVERIFY(!dialog.isEmpty());
        x.Keys(dialog, {"Escape"});
        QVERIFY(run.WaitGone(dialog));

        // Ctrl+T: the code on the clipboard.
        before = QDateTime::currentSecsSinceEpoch();
        x.Keys(main, {"ctrl+t"});
        QTRY_VERIFY_WITH_TIMEOUT(ReadClipboard(x).text.size() == 6, 15000);
        after = QDateTime::currentSecsSinceEpoch();
        const QString copied = ReadClipboard(x).text;
        QVERIFY2(CodesBetween(intranetCode, before, after).contains(copied), qPrintable(copied));

        // 导出… in Bitwarden's layout, chosen by the file type of Qt's own dialog.
        const QString target = dir.filePath("leaving.csv");
        QCOMPARE(AnswerExportQuestions(x, run, main, "a1"), QString());
        const QString files = run.Window(QStringLiteral("^导出记录$"), 30000);
        QVERIFY2(!files.isEmpty(), "the export file dialog did not appear");
        QVERIFY2(TabToControl(x, run, files, "fileTypeCombo"), qPrintable(run.Focus()));
        x.Type(files, "Bitwarden");
        QVERIFY2(TabToControl(x, run, files, "fileNameEdit"), qPrintable(run.Focus()));
        x.Keys(files, {"ctrl+a"});
        x.Type(files, target);
        x.Keys(files, {"Return"});
        QVERIFY(run.WaitGone(files));
        QVERIFY(AnswerMessage(x, run, "Return").startsWith("已导出 2 条记录到 " + target));
        const QByteArray written = FileContents(target);
        QVERIFY2(written.startsWith("\"folder\",\"favorite\",\"type\",\"name\",\"notes\","
                                    "\"fields\",\"reprompt\",\"login_uri\",\"login_username\","
                                    "\"login_password\",\"login_totp\"\r\n"),
                 written.constData());

        // The file into another login user: every record and field as alice keeps them.
        QVERIFY(AddUserToStore(dir.path(), "bob", "b1"));
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(KV_BINARY_DIR "/tools/keyvora-store"),
                   {"import", dir.path(), "bob", target, "--password-stdin"});
        tool.write("b1\n");
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished(60000));
        const QString said = QString::fromUtf8(tool.readAll());
        QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0,
                 qPrintable(said));
        QVERIFY2(said.contains("added 2 record(s) to bob"), qPrintable(said));
        kept = ReadKept(dir.path(), "bob", "b1");
        QCOMPARE(kept.failure, QString());
        QCOMPARE(kept.records, expected);
        QVERIFY2(kept.extras == expectedExtras, qPrintable(Shown(kept.extras)));
        QVERIFY(run.Running());
    }
};

QTEST_GUILESS_MAIN(TstRecordTransfer)
#include "tst_record_transfer.moc"
