// 导入… and 导出… of the main window's right-click menu, driven through the real menu,
// Qt's file dialogs and the password question after a real login against a real store.

#include "FileDialogs.h"
#include "WindowTestSupport.h"

#include "support/ZipBomb.h"

#include "app/ListView.h"
#include "store/LoginUsers.h"
#include "store/UserRecords.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>

#include <deque>
#include <sys/stat.h>

using namespace kv;
using kvtest::ChooseFile;
using kvtest::Control;
using kvtest::Dialogs;
using kvtest::MessageBoxes;

namespace {

// Returns false without typing unless the modal is a visible QInputDialog whose line edit masks
// its input; otherwise it types the password, presses Return and returns true. The password is
// captured by value because the step runs after TypePassword has returned.
Dialogs::Step TypePassword(const QString& password)
{
    return [password](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        auto* box = dialog ? dialog->findChild<QLineEdit*>() : nullptr;
        // A box that shows the password is never typed into: the test then fails.
        if (!box || !dialog->isVisible() || box->echoMode() != QLineEdit::Password)
            return false;
        kvtest::Type(box, password);
        // Return accepts the input dialog as its OK button would, so the next modal can come up.
        QTest::keyClick(box, Qt::Key_Return);
        return true;
    };
}

// The file dialog's own question before it replaces a file: Yes.
Dialogs::Step ReplaceYes()
{
    // Returns false for any modal that is not a QMessageBox with a Yes button, so this step clicks
    // only on a question that offers Yes.
    return [](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QAbstractButton* yes = box ? box->button(QMessageBox::Yes) : nullptr;
        if (!yes)
            return false;
        QTest::mouseClick(yes, Qt::LeftButton);
        return true;
    };
}

// Finds an action of the right-click menu by its exact text, ellipsis included, and returns
// nullptr when no action matches.
QAction* MenuItem(MainWindow* window, const QString& text)
{
    for (QAction* action : Control<QMenu>(window, "主界面右击")->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Joins columns 1 to 3 of each list row with '|'; the seeded record reads "mail|p5|备注". Column 0
// is not read.
QStringList Shown(MainWindow* window)
{
    QStringList rows;
    const ListView* list = Control<ListView>(window, "主界面_超级列表框");
    for (int row = 0; row < list->RowCount(); ++row)
        rows << list->CellText(row, 1) + u'|' + list->CellText(row, 2) + u'|' +
                    list->CellText(row, 3);
    return rows;
}

// The one record init() gives 甲 at index 1; a test whose action must leave the store unchanged
// compares 甲's records with it.
const QList<Record> kBefore{Record("1", "mail", "p5", "备注")};

} // namespace

// Each test function drives one right-click menu item, or the merge of a conflict copy at login,
// against the fresh run directory that init() builds.
class ImportExportTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void importShowsWhatItWouldDo_data();
    void importShowsWhatItWouldDo();
    void importRefused_data();
    void importRefused();
    void exportFile_data();
    void exportFile();
    void mergeFromACopy_data();
    void mergeFromACopy();
    void conflictCopyMergedAtLogin();

private:
    MainWindow* LogIn();
    // Created anew in init() for each test function and data row, and released in cleanup() once
    // the windows are gone.
    std::unique_ptr<kvtest::RunDirectory> run_;
};

// Every test starts with login user 甲, password "pw 1", and one record; a failed QVERIFY here
// fails the test that follows.
void ImportExportTest::init()
{
    run_ = std::make_unique<kvtest::RunDirectory>();
    QVERIFY(run_->IsValid());
    QVERIFY(run_->AddUser("甲", "pw 1"));
    QVERIFY(run_->AddRecord("甲", 1, "mail", "p5", "备注"));
}

void ImportExportTest::cleanup()
{
    // The main window is deleted before the login window.
    delete AliveWindow<MainWindow>();
    delete AliveWindow<LoginWindow>();
    // Retries with event processing until no LoginWindow is alive, before the run directory is
    // released.
    QTRY_VERIFY(!AliveWindow<LoginWindow>());
    run_.reset();
}

MainWindow* ImportExportTest::LogIn()
{
    // Returns null when the login fails, which every caller checks with QVERIFY.
    return kvtest::LogInThroughWindow("甲", "pw 1");
}

void ImportExportTest::importShowsWhatItWouldDo_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("OK imports") << true;
    QTest::newRow("Cancel adds nothing") << false;
}

void ImportExportTest::importShowsWhatItWouldDo()
{
    QFETCH(bool, confirmed);
    const QString file = run_->File("lastpass.csv");
    QVERIFY(kvtest::WriteFileBytes(file, "url,username,password,totp,extra,name,grouping,fav\n"
                                         ",mail,p5,,备注,,,0\n"
                                         "http://sn,,,,secret note,Note,,0\n"
                                         "https://a.example,alice,pa,JBSW,,A,Work,1\n"
                                         "https://b.example,bob,,,,B,,0\n"
                                         ",张三,p3,,,,,0\n"));
    MainWindow* window = LogIn();
    QVERIFY(window);
    MessageBoxes boxes;
    // The first box, the import summary, gets Cancel only in the "Cancel adds nothing" row.
    boxes.cancels = {!confirmed};
    Dialogs dialogs;
    // Only the open dialog is a dialog step; every message box goes through boxes.
    dialogs.steps = {ChooseFile(file)};
    MenuItem(window, "导入…")->trigger();

    QVERIFY(dialogs.steps.empty());
    QVERIFY(!boxes.texts.isEmpty());
    const QString summary = boxes.texts.first();
    for (const char* said :
         {"lastpass.csv（LastPass 格式） 添加 2 条记录", "跳过 1 行已有的记录（第 2 行）",
          "跳过 1 行不是登录项（安全笔记、别名、卡片等）（第 3 行）",
          "跳过 1 行没有口令（第 5 行）", "不保存“fav”列（第 4 行）", "确定导入吗？"})
        QVERIFY2(summary.contains(QString::fromUtf8(said)), qPrintable(summary));
    const QList<Record> added{Record("2", "alice", "pa", "A"), Record("3", "张三", "p3", "")};
    if (confirmed) {
        // After OK, a second box reports the count.
        QCOMPARE(boxes.texts.size(), 2);
        QCOMPARE(boxes.texts.last(), QStringLiteral("已添加 2 条记录。"));
        QCOMPARE(run_->Records("甲"), kBefore + added);
        QCOMPARE(Shown(window).size(), 3);
        QVERIFY(Shown(window).contains("alice|pa|A"));
    } else {
        // After Cancel, the summary is the only box, and both the store and the list keep the
        // seeded record alone.
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(run_->Records("甲"), kBefore);
        QCOMPARE(Shown(window).size(), 1);
    }
}

void ImportExportTest::importRefused_data()
{
    QTest::addColumn<QByteArray>("csv"); // written to in.csv, unless `kind` says otherwise
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QString>("kind");
    // The file starts with a UTF-8 byte order mark; the message quotes the header without it.
    QTest::newRow("unknown header: the known layouts and the one that always works")
        << QByteArray("\xEF\xBB\xBF站点名,密码\na,b\n")
        << QStringList{"第 1 行：无法识别表头“站点名,密码”", "Bitwarden、1Password",
                       "表头为 用户名,口令,备注 的文件总可以导入"}
        << QString();
    QTest::newRow("an encoding that cannot be told")
        << QByteArray("name,url,username,password\nx,,\x81@\xD8\xA4\xB3\xF3,pw\n")
        << QStringList{"第 2 行：无法确定文件的编码", "“CSV UTF-8”"} << QString();
    QTest::newRow("a row of another width")
        << QByteArray("用户名,口令,备注\na,b,c\nd,e\n")
        << QStringList{"第 3 行：这一行有 2 个值，而表头有 3 个。"} << QString();
    // A real ZIP from the source tree that has no credentials.csv inside.
    QTest::newRow("a ZIP without credentials.csv")
        << kvtest::FileBytes(KV_SOURCE_DIR "/tests/transfer/layouts/dashlane-notes-only.zip")
        << QStringList{"没有 credentials.csv"} << QString();
    QTest::newRow("lines in two encodings: GBK, then a UTF-8 line")
        << QByteArray("\xCD\xF8\xD6\xB7,\xD5\xCB\xBA\xC5,\xBF\xDA\xC1\xEE,\xCB\xB5\xC3\xF7\n"
                      "\xCD\xF8\xD5\xBE,\xD5\xC5\xC8\xFD,p1,\xC2\xDB\xCC\xB3\xD5\xCB\xBA\xC5\n"
                      "\xD3\xCA\xBC\xFE,\xCD\xF5\xCE\xE5,p2,\xCD\xAC\xCA\xC2\xB5\xC4\n"
                      "\xD2\xF8\xD0\xD0,\xD5\xD4\xC1\xF9,p3,\xB9\xA4\xD7\xCA\xBF\xA8\n") +
               "邮箱,李四,p4,\n"
        << QStringList{"第 5 行：这一行的编码（UTF-8）与文件其余部分（GB18030）不同", "“CSV UTF-8”"}
        << QString();
    // Anything but a regular file of at most 64 MiB is refused before it is read.
    QTest::newRow("/dev/zero") << QByteArray() << QStringList{"这是一个设备，不是可以导入的文件。"}
                               << "/dev/zero";
    // The path is made with mkfifo in importRefused.
    QTest::newRow("a FIFO") << QByteArray()
                            << QStringList{"这是一个命名管道（FIFO），不是可以导入的文件。"}
                            << "fifo";
    // A sparse file one byte over the limit.
    QTest::newRow("a file over 64 MiB")
        << QByteArray() << QStringList{"文件大于 64 MiB，不像是账号列表，没有读取。"} << "large";
    QTest::newRow("a ZIP whose credentials.csv unpacks to more than 64 MiB")
        << QByteArray() << QStringList{"credentials.csv 解压后大于 64 MiB"} << "zip bomb";
}

// kind chooses how the chosen path is made: a FIFO, an oversized sparse file, a ZIP bomb, an
// absolute path used as is, or else csv written to in.csv.
void ImportExportTest::importRefused()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, said);
    QFETCH(QString, kind);
    QString file = run_->File("in.csv");
    if (kind == "fifo") {
        // mkfifo is POSIX, so this test needs a Unix system.
        QCOMPARE(mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (kind == "large") {
        QFile large(file);
        QVERIFY(large.open(QIODevice::WriteOnly) && large.write("用户名,口令,备注\n") > 0);
        // 64 × 1024 × 1024 + 1 = 67108865 bytes, one byte over the limit, and only the header line
        // is real data.
        QVERIFY(large.resize(qint64(64) * 1024 * 1024 + 1)); // sparse: it takes no disk
    } else if (kind == "zip bomb") {
        file = run_->File("dashlane.zip");
        // The bomb is written to dashlane.zip, not in.csv, and its credentials.csv unpacks to one
        // byte over the limit.
        QVERIFY(kvtest::WriteZipBomb(file, qint64(64) * 1024 * 1024 + 1));
    } else if (kind.startsWith(u'/')) {
        // "/dev/zero" is chosen directly, with nothing written.
        file = kind;
    } else {
        QVERIFY(kvtest::WriteFileBytes(file, csv));
    }
    MainWindow* window = LogIn();
    QVERIFY(window);
    MessageBoxes boxes;
    Dialogs dialogs;
    dialogs.steps = {ChooseFile(file)};
    MenuItem(window, "导入…")->trigger();
    QCOMPARE(boxes.texts.size(), 1);
    const QString text = boxes.texts.first();
    // Every refusal names the path as chosen at the start and ends by saying nothing was added.
    // Each expected part must appear somewhere in the text.
    QVERIFY2(text.startsWith("无法导入 " + file) && text.endsWith("没有添加任何记录。"),
             qPrintable(text));
    for (const QString& part : said)
        QVERIFY2(text.contains(part), qPrintable(text));
    // A refused import leaves 甲's records exactly as seeded.
    QCOMPARE(run_->Records("甲"), kBefore);
}

void ImportExportTest::exportFile_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("warningAccepted");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("said"); // the last message
    QTest::newRow("a new file") << "pw 1" << true << false << "已导出 1 条记录到";
    QTest::newRow("an existing file, replaced after the dialog asked")
        << "pw 1" << true << true << "已导出 1 条记录到";
    QTest::newRow("wrong password") << "pw 2" << true << false << "您输入的口令错误！没有导出。";
    // The existing file must survive a cancelled warning byte for byte.
    QTest::newRow("warning cancelled") << "pw 1" << false << true << "导出的文件没有加密";
}

// The save dialog is reached only with the right password and an accepted warning, so only then
// are its steps queued. The replace question is added only when out.csv already exists.
void ImportExportTest::exportFile()
{
    QFETCH(QString, password);
    QFETCH(bool, warningAccepted);
    QFETCH(bool, existing);
    QFETCH(QString, said);
    const QString file = run_->File("out.csv");
    const QByteArray old = "old content\n";
    if (existing)
        QVERIFY(kvtest::WriteFileBytes(file, old));
    MainWindow* window = LogIn();
    QVERIFY(window);
    MessageBoxes boxes;
    // In the "warning cancelled" row the first box, the plaintext warning, gets Cancel.
    boxes.cancels = {!warningAccepted};
    Dialogs dialogs;
    dialogs.steps = {TypePassword(password)};
    if (password == "pw 1" && warningAccepted) {
        dialogs.steps.push_back(ChooseFile(file));
        if (existing)
            dialogs.steps.push_back(ReplaceYes());
    }
    MenuItem(window, "导出…")->trigger();

    QVERIFY(dialogs.steps.empty());
    QVERIFY(!boxes.texts.isEmpty());
    // On failure this prints every box text, separated by "--".
    QVERIFY2(boxes.texts.last().startsWith(said), qPrintable(boxes.texts.join("\n--\n")));
    // Whether a file was written follows from the expected last message.
    const bool written = said.startsWith("已导出");
    if (written) {
        QVERIFY2(boxes.texts.first().contains("每一个口令都是明文"),
                 qPrintable(boxes.texts.first()));
        // Seven quoted columns with CRLF line ends. The seeded record fills the first three and
        // leaves four empty, and this replaces "old content" entirely.
        QCOMPARE(kvtest::FileBytes(file),
                 QByteArray("\"用户名\",\"口令\",\"备注\",\"网址\",\"验证码\",\"标签\","
                            "\"自定义字段\"\r\n\"mail\",\"p5\",\"备注\",\"\",\"\",\"\",\"\"\r\n"));
        struct stat info
        {
        };
        QCOMPARE(stat(QFile::encodeName(file).constData(), &info), 0);
        // Only the owner may read or write the plaintext export (mode 0600).
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    } else if (existing) {
        // A wrong password or a cancelled warning leaves an existing file untouched.
        QCOMPARE(kvtest::FileBytes(file), old);
    } else {
        // With no file there before, a failed export must not create one.
        QVERIFY(!QFileInfo::exists(file));
    }
    // Nothing else is left beside the file (no temporary copy).
    const QStringList beside =
        QDir(run_->Path()).entryList({"out.csv*"}, QDir::Files | QDir::Hidden);
    // Lists every name starting with out.csv, hidden ones included; only the target itself may
    // remain.
    QVERIFY2(beside == ((written || existing) ? QStringList{"out.csv"} : QStringList{}),
             qPrintable(beside.join(u' ')));
    // Exporting never changes the store.
    QCOMPARE(run_->Records("甲"), kBefore);
}

void ImportExportTest::mergeFromACopy_data()
{
    QTest::addColumn<QString>("file"); // "copy.mdb" is a copy with one record more
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("said");
    QTest::newRow("a copy with a record more")
        << "copy.mdb"
        << "pw 1"
        << QString(
               "已从 %1 合并 甲 的记录：新增 1 条，修改 0 条（0 个旧版本存入历史），删除 0 条。");
    // The copy holds 甲 only under "pw 1", so "wrong" opens nothing.
    QTest::newRow("a password the copy does not take")
        << "copy.mdb"
        << "wrong" << QString("无法合并 %1\n副本中没有登录用户 甲，或口令不能打开它。");
    // damaged.mdb holds a CSV header (written below), not a store.
    QTest::newRow("a file that is no store")
        << "damaged.mdb"
        << "pw 1" << QString("无法合并 %1\n这个文件不是能打开的存储文件。");
}

// The copy is made from the store file, then changed directly: a record for 甲 and a new login user
// 丙. It is then merged through 合并…, which asks for the file first and the password second.
void ImportExportTest::mergeFromACopy()
{
    QFETCH(QString, file);
    QFETCH(QString, password);
    QFETCH(QString, said);
    const QString copy = run_->File("copy.mdb");
    // The copy is taken before any window opens, so it starts equal to the store.
    QVERIFY(QFile::copy(run_->StoreFile(), copy));
    {
        // The connection is destroyed at the end of this block, before the window logs in.
        StoreConnection connection;
        QVERIFY(connection.Open(copy, kvtest::StorePassword()));
        // Dereferencing Identify's result assumes 甲 logs into the copy with "pw 1".
        QVERIFY(UserRecords(connection, *LoginUsers(connection).Identify("甲", "pw 1"))
                    .Add({{}, "shop", "s1", ""})
                    .ok());
        // A login user of the copy's own, merged with the login users after the records.
        QVERIFY(LoginUsers(connection).Create("丙", "pw 3", "pw 3").ok());
    }
    QVERIFY(kvtest::WriteFileBytes(run_->File("damaged.mdb"), "用户名,口令,备注\n"));
    const QString chosen = run_->File(file);
    MainWindow* window = LogIn();
    QVERIFY(window);
    MessageBoxes boxes;
    Dialogs dialogs;
    dialogs.steps = {ChooseFile(chosen), TypePassword(password)};
    MenuItem(window, "合并…")->trigger();

    QVERIFY(dialogs.steps.empty());
    QCOMPARE(boxes.texts.size(), 1);
    // %1 is the chosen path with native separators.
    QVERIFY2(boxes.texts[0].startsWith(said.arg(QDir::toNativeSeparators(chosen))),
             qPrintable(boxes.texts[0]));
    const bool merged = said.startsWith("已从");
    // A successful merge appends "shop|s1|" after the seeded row; a failed one leaves the list as
    // it was.
    QCOMPARE(Shown(window),
             merged ? (QStringList{"mail|p5|备注", "shop|s1|"}) : QStringList{"mail|p5|备注"});
    QCOMPARE(run_->Records("甲").size(), merged ? 2 : 1);
    // 丙 is reported in the same message only when the merge succeeds.
    QCOMPARE(boxes.texts[0].contains(QStringLiteral("已从 %1 新增登录用户 丙（连同其记录）。")
                                         .arg(QDir::toNativeSeparators(chosen))),
             merged);
    // 丙's arrival is checked in the store file through a separate connection.
    StoreConnection store;
    QVERIFY(store.Open(run_->StoreFile(), kvtest::StorePassword()));
    QCOMPARE(LoginUsers(store).List()->contains("丙"), merged);
}

// A conflict copy a sync engine left beside the store is merged at a login: the logged-in
// user's records and every other plain login user's, said in one message, and the copy
// removed once every login user of it is merged; a file that only looks like one is left
// alone.
void ImportExportTest::conflictCopyMergedAtLogin()
{
    QVERIFY(run_->AddUser("乙", "pw 2"));
    QVERIFY(run_->AddRecord("乙", 1, "bank", "b1", ""));
    // A name following the conflict-copy pattern. The lookalike shares the prefix without the rest
    // of the pattern and must survive.
    const QString copy = run_->File("management.sync-conflict-20261213-120000-ABCDEF2.mdb");
    const QString lookalike = run_->File("management.sync-conflict-not-a-copy.mdb");
    QVERIFY(QFile::copy(run_->StoreFile(), copy));
    QVERIFY(QFile::copy(run_->StoreFile(), lookalike));
    {
        StoreConnection connection;
        QVERIFY(connection.Open(copy, kvtest::StorePassword()));
        QVERIFY(UserRecords(connection, *LoginUsers(connection).Identify("甲", "pw 1"))
                    .Add({{}, "shop", "s1", ""})
                    .ok());
        // Each of the copy's two users gets one record the store lacks.
        QVERIFY(UserRecords(connection, *LoginUsers(connection).Identify("乙", "pw 2"))
                    .Add({{}, "game", "g1", ""})
                    .ok());
    }
    const QString name = QFileInfo(copy).fileName();
    {
        MessageBoxes boxes;
        MainWindow* window = LogIn();
        QVERIFY(window);
        // A single box covers both users, 乙 before the logged-in 甲, and then the removal of the
        // copy; %1 is filled with the file name alone each time.
        QCOMPARE(boxes.texts,
                 QStringList{QString("已从冲突副本 %1 合并 乙 的记录：新增 1 条，修改 0 条，删除 0 "
                                     "条。\n已从冲突副本 %1 合并 甲 的记录：新增 1 条，修改 0 "
                                     "条，删除 0 条。\n冲突副本 %1 的每个登录用户都已合并，副本"
                                     "已删除。")
                                 .arg(name)});
        // The window shows only 甲's records, the one merged from the copy included.
        QCOMPARE(Shown(window), (QStringList{"mail|p5|备注", "shop|s1|"}));
        // The window is deleted so 乙 can log in next.
        delete window;
    }
    QVERIFY(!QFile::exists(copy));
    {
        // Merged already: nothing more to say for 乙 either.
        MessageBoxes boxes;
        // The old login window goes before 乙 logs in through a new one.
        delete AliveWindow<LoginWindow>();
        MainWindow* window = kvtest::LogInThroughWindow("乙", "pw 2");
        QVERIFY(window);
        // The copy is gone, so 乙's login shows no box.
        QCOMPARE(boxes.texts, QStringList());
        // 乙's record from the copy is already in the store.
        QCOMPARE(Shown(window), (QStringList{"bank|b1|", "game|g1|"}));
    }
    QVERIFY(!QFile::exists(copy));
    // The lookalike was never merged or removed.
    QVERIFY(QFile::exists(lookalike));
    // 甲 keeps the seeded record plus "shop".
    QCOMPARE(run_->Records("甲").size(), 2);
}

// QTEST_MAIN creates the application object and runs every private slot as a test.
QTEST_MAIN(ImportExportTest)
#include "tst_importexport.moc"
