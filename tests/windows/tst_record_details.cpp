// A record's further fields through the main window, after a real login against a real
// store: the details dialog (shown, edited, saved, a failed save), the one-time code copied
// with its own countdown, the web address handed to the desktop (only http and https), and
// find matching the address's host and the tags.

#include "WindowTestSupport.h"

#include "app/CountdownNote.h"
#include "app/FindBox.h"
#include "app/ListView.h"
#include "app/SecretClipboard.h"
#include "store/LoginUsers.h"
#include "store/OneTimeCode.h"
#include "store/Sealing.h"
#include "store/UserRecords.h"
#include "store/engine/Engine.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTableWidget>

using namespace kv;
using namespace std::chrono_literals;
using kvtest::Control;
using kvtest::MessageBoxes;

namespace {

constexpr int kBusyMs = 1000;
const QString kBusy = QStringLiteral("数据库正被其他程序占用，请稍后重试");
const QString kChanged = QStringLiteral("这条记录已被修改或删除，列表已重新读取");
// RFC 6238's SHA-1 key, "12345678901234567890", in base32.
const QString kSecret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
const QString kTotp = QStringLiteral("otpauth://totp/Mail:alice?secret=") + kSecret;
const QString kHotp = QStringLiteral("otpauth://hotp/Bank:alice?secret=JBSWY3DPEHPK3PXP&counter=1");

const Record kMail("1", "mail", "m-pass", "");
const Record kBank("2", "bank", "b-pass", "");
const Record kGame("3", "game", "g-pass", "");

const RecordExtras kMailExtras{QStringLiteral("https://Mail.Example.com/login"),
                               kTotp,
                               {QStringLiteral("工作")},
                               {{QStringLiteral("恢复码"), QStringLiteral("R-1"), true},
                                {QStringLiteral("问题"), QStringLiteral("plain"), false}}};
const RecordExtras kBankExtras{QStringLiteral("javascript:alert(1)"), kHotp, {}, {}};

// Receives what QDesktopServices::openUrl hands to the desktop, for every scheme asked of it.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    explicit UrlCatcher(const QStringList& schemes) : schemes_(schemes)
    {
        for (const QString& scheme : schemes_)
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~UrlCatcher() override
    {
        for (const QString& scheme : schemes_)
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened << url; }

private:
    QStringList schemes_;
};

// The codes of the moment before and after a step: the step saw one of them.
QStringList CodesAround(qint64 before, const QString& uri)
{
    QStringList codes;
    for (qint64 at = before; at <= QDateTime::currentSecsSinceEpoch(); ++at)
        codes << otp::CodeAt(uri, at)->digits;
    return codes;
}

void Select(MainWindow* window, const QString& id)
{
    ListView* list = Control<ListView>(window, "主界面_超级列表框");
    for (int row = 0; row < list->RowCount(); ++row)
        if (list->CellText(row, 0) == id)
            list->SetCurrentSelection(row);
    QCOMPARE(window->RecordAt(list->CurrentSelection()).id, id);
}

// Ctrl with the key on the list, its window in front again (a dialog or message box took it).
void Press(MainWindow* window, Qt::Key key)
{
    QVERIFY(kvtest::Activate(window));
    QTest::keyClick(Control<ListView>(window, "主界面_超级列表框"), key, Qt::ControlModifier);
}

QDialog* OpenDialog(MainWindow* window)
{
    return window->findChild<QDialog*>(QStringLiteral("详细信息"));
}

QLineEdit* Cell(QDialog* dialog, int row, int column)
{
    return qobject_cast<QLineEdit*>(
        Control<QTableWidget>(dialog, "详细信息_自定义表格")->cellWidget(row, column));
}

// The IDs of the rows the list shows.
QStringList ShownIds(MainWindow* window)
{
    const QAbstractItemModel* shown = Control<ListView>(window, "主界面_超级列表框")->model();
    QStringList ids;
    for (int row = 0; row < shown->rowCount(); ++row)
        ids << shown->index(row, 0).data().toString();
    ids.sort();
    return ids;
}

} // namespace

class TestRecordDetails : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void detailsShownEditedAndSaved();
    void detailsSaveThatFails();
    void copyCode_data();
    void copyCode();
    void openAddress_data();
    void openAddress();
    void findMatchesHostAndTags();
    void sealedUserKeepsThem();
    void earlierVersionPutBack();

private:
    MainWindow* LogIn();
    // The store, as another copy of the program reaches it.
    StoreOutcome<RecordExtras> Stored(const Record& record);
    bool Keep(const Record& record, const RecordExtras& extras);
    bool Change(const Record& seen, const Record& now);

    std::unique_ptr<kvtest::RunDirectory> run_;
};

void TestRecordDetails::initTestCase()
{
    engine::SetBusyMilliseconds(kBusyMs);
    sealing::UseCost(sealing::LowestCost());
}

void TestRecordDetails::init()
{
    SecretClipboard::SetClearDelay(60s);
    QApplication::clipboard()->clear();
    run_ = std::make_unique<kvtest::RunDirectory>();
    QVERIFY(run_->IsValid());
    QVERIFY(run_->AddUser(QStringLiteral("alice"), QStringLiteral("a1")));
    QVERIFY(run_->Run({statements::RecordInsert("alice", kMail),
                       statements::RecordInsert("alice", kBank),
                       statements::RecordInsert("alice", kGame)}));
    QVERIFY(Keep(kMail, kMailExtras));
    QVERIFY(Keep(kBank, kBankExtras));
}

void TestRecordDetails::cleanup()
{
    delete AliveWindow<MainWindow>();
    delete AliveWindow<LoginWindow>();
    QTRY_VERIFY(!AliveWindow<LoginWindow>());
    run_.reset();
}

MainWindow* TestRecordDetails::LogIn()
{
    return kvtest::LogInThroughWindow(QStringLiteral("alice"), QStringLiteral("a1"));
}

StoreOutcome<RecordExtras> TestRecordDetails::Stored(const Record& record)
{
    StoreConnection connection;
    if (!connection.Open(run_->StoreFile(), kvtest::StorePassword()))
        return connection.LastStatus();
    const auto who = LoginUsers(connection).Identify("alice", "a1");
    if (!who.ok())
        return who.status;
    return UserRecords(connection, *who).Extras(record);
}

bool TestRecordDetails::Keep(const Record& record, const RecordExtras& extras)
{
    StoreConnection connection;
    if (!connection.Open(run_->StoreFile(), kvtest::StorePassword()))
        return false;
    const auto who = LoginUsers(connection).Identify("alice", "a1");
    return who.ok() && UserRecords(connection, *who).SetExtras(record, extras).ok();
}

bool TestRecordDetails::Change(const Record& seen, const Record& now)
{
    StoreConnection connection;
    if (!connection.Open(run_->StoreFile(), kvtest::StorePassword()))
        return false;
    const auto who = LoginUsers(connection).Identify("alice", "a1");
    return who.ok() && UserRecords(connection, *who).Change(seen, now).ok();
}

// Ctrl+I shows what the record keeps, secrets masked until asked for and the code counting
// down; what is typed is kept as the store's further fields, a bare secret as a URI.
void TestRecordDetails::detailsShownEditedAndSaved()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    Select(window, "1");
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    Press(window, Qt::Key_I);
    QDialog* dialog = OpenDialog(window);
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(kvtest::Activate(dialog));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("详细信息 - mail"));
    auto* address = Control<QLineEdit>(dialog, "详细信息_网址编辑框");
    auto* uri = Control<QLineEdit>(dialog, "详细信息_验证码编辑框");
    auto* tags = Control<QLineEdit>(dialog, "详细信息_标签编辑框");
    auto* table = Control<QTableWidget>(dialog, "详细信息_自定义表格");
    auto* show = Control<QCheckBox>(dialog, "详细信息_显示机密复选框");
    QLabel* code = Control<QLabel>(dialog, "详细信息_验证码标签");
    QCOMPARE(address->text(), kMailExtras.address);
    QCOMPARE(uri->text(), kTotp);
    QCOMPARE(tags->text(), QStringLiteral("工作"));
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(Cell(dialog, 0, 0)->text(), QStringLiteral("恢复码"));
    QCOMPARE(Cell(dialog, 0, 1)->text(), QStringLiteral("R-1"));

    // The secret value and the code's URI are masked until shown; the plain one never is.
    QCOMPARE(Cell(dialog, 0, 1)->echoMode(), QLineEdit::Password);
    QCOMPARE(uri->echoMode(), QLineEdit::Password);
    QCOMPARE(Cell(dialog, 1, 1)->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(show, Qt::LeftButton, {}, QPoint(4, show->height() / 2));
    QVERIFY(show->isChecked());
    QCOMPARE(Cell(dialog, 0, 1)->echoMode(), QLineEdit::Normal);
    QCOMPARE(uri->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(show, Qt::LeftButton, {}, QPoint(4, show->height() / 2));
    QCOMPARE(Cell(dialog, 0, 1)->echoMode(), QLineEdit::Password);

    // The current code with its seconds left, told again every second.
    const QString shown = code->text();
    const QStringList codes = CodesAround(before, kTotp);
    QVERIFY2(std::any_of(codes.begin(), codes.end(),
                         [&](const QString& c) { return shown.startsWith(c + u'（'); }),
             qPrintable(shown + u' ' + codes.join(u',')));
    QVERIFY2(shown.contains(QStringLiteral("秒")), qPrintable(shown));
    QTRY_VERIFY_WITH_TIMEOUT(code->text() != shown, 2500);

    // Edited: another address, a bare secret, tags with both commas and a repeat, one
    // field removed and one added.
    address->setFocus();
    address->selectAll();
    kvtest::Type(address, QStringLiteral("mail.example.org"));
    uri->selectAll();
    kvtest::Type(uri, QStringLiteral("JBSWY3DPEHPK3PXP"));
    QVERIFY2(!code->text().startsWith(QStringLiteral("无")), qPrintable(code->text()));
    tags->selectAll();
    kvtest::Type(tags, QStringLiteral("工作，私人, 工作,"));
    Cell(dialog, 1, 0)->setFocus();
    QTest::mouseClick(Control<QPushButton>(dialog, "详细信息_删除字段按钮"), Qt::LeftButton);
    QCOMPARE(table->rowCount(), 1);
    QTest::mouseClick(Control<QPushButton>(dialog, "详细信息_添加字段按钮"), Qt::LeftButton);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(QApplication::focusWidget(), Cell(dialog, 1, 0));
    kvtest::Type(Cell(dialog, 1, 0), QStringLiteral("PIN"));
    kvtest::Type(Cell(dialog, 1, 1), QStringLiteral("0000"));
    auto* secret = qobject_cast<QCheckBox*>(table->cellWidget(1, 2));
    QTest::mouseClick(secret, Qt::LeftButton, {}, QPoint(4, secret->height() / 2));
    QCOMPARE(Cell(dialog, 1, 1)->echoMode(), QLineEdit::Password);

    MessageBoxes boxes;
    QTest::mouseClick(Control<QPushButton>(dialog, "详细信息_保存按钮"), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList());
    QTRY_VERIFY(!OpenDialog(window));
    const RecordExtras expected{QStringLiteral("mail.example.org"),
                                otp::KeptUri(QStringLiteral("JBSWY3DPEHPK3PXP")),
                                {QStringLiteral("工作"), QStringLiteral("私人")},
                                {{QStringLiteral("恢复码"), QStringLiteral("R-1"), true},
                                 {QStringLiteral("PIN"), QStringLiteral("0000"), true}}};
    QVERIFY(expected.oneTimeCode.startsWith(QStringLiteral("otpauth://totp/")));
    QCOMPARE(*Stored(kMail), expected);

    // Esc leaves without keeping anything.
    Press(window, Qt::Key_I);
    dialog = OpenDialog(window);
    QVERIFY(dialog);
    kvtest::Type(Control<QLineEdit>(dialog, "详细信息_网址编辑框"), QStringLiteral("/x"));
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!OpenDialog(window));
    QCOMPARE(*Stored(kMail), expected);
}

// A save the store refuses leaves the dialog open with what was typed, and a second try
// keeps it; a record changed meanwhile is said to be so, and the list shows it as it is.
void TestRecordDetails::detailsSaveThatFails()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    Select(window, "3");
    Press(window, Qt::Key_I);
    QDialog* dialog = OpenDialog(window);
    QVERIFY(dialog);
    QCOMPARE(Control<QLabel>(dialog, "详细信息_验证码标签")->text(), QStringLiteral("无"));
    kvtest::Type(Control<QLineEdit>(dialog, "详细信息_标签编辑框"), QStringLiteral("游戏"));

    StoreConnection other;
    QVERIFY(other.Open(run_->StoreFile(), kvtest::StorePassword()));
    QVERIFY(other.Execute(QStringLiteral("BEGIN EXCLUSIVE")));
    {
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(dialog, "详细信息_保存按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{kBusy});
    }
    QVERIFY(OpenDialog(window) == dialog && dialog->isVisible());
    QCOMPARE(Control<QLineEdit>(dialog, "详细信息_标签编辑框")->text(), QStringLiteral("游戏"));
    QVERIFY(other.Execute(QStringLiteral("ROLLBACK")));
    {
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(dialog, "详细信息_保存按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList());
    }
    QTRY_VERIFY(!OpenDialog(window));
    QCOMPARE(Stored(kGame)->tags, QStringList{QStringLiteral("游戏")});

    // Another copy changes the record while its details are open.
    Select(window, "2");
    Press(window, Qt::Key_I);
    dialog = OpenDialog(window);
    QVERIFY(dialog);
    QCOMPARE(Control<QLabel>(dialog, "详细信息_验证码标签")->text(),
             QStringLiteral("无验证码（不支持这种类型）"));
    QVERIFY(other.Execute(statements::RecordDelete("alice", "2")));
    QVERIFY(other.Execute(statements::RecordInsert("alice", {"2", "bank", "new", ""})));
    {
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(dialog, "详细信息_保存按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList{kChanged});
    }
    QTRY_VERIFY(!OpenDialog(window));
    QVERIFY(kvtest::ListedRecords(window).contains(Record("2", "bank", "new", "")));
}

void TestRecordDetails::copyCode_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("message"); // empty: the code is copied
    QTest::newRow("Ctrl+T") << "1"
                            << "key" << QString();
    QTest::newRow("menu") << "1"
                          << "menu" << QString();
    QTest::newRow("a kind with no code")
        << "2"
        << "key" << QStringLiteral("这个记录的验证码无法生成（不支持这种类型）");
    QTest::newRow("no code kept") << "3"
                                  << "key" << QStringLiteral("这个记录没有验证码");
}

// The code goes to the clipboard as a secret, and the note counts the code's own seconds;
// a record without a code is said to have none and the clipboard keeps what it held.
void TestRecordDetails::copyCode()
{
    QFETCH(QString, id);
    QFETCH(QString, way);
    QFETCH(QString, message);
    MainWindow* window = LogIn();
    QVERIFY(window);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    Select(window, id);
    MessageBoxes boxes;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    if (way == QLatin1String("key"))
        Press(window, Qt::Key_T);
    else {
        emit Control<QMenu>(window, "主界面右击")->aboutToShow();
        QAction* item = Control<QAction>(window, "复制验证码");
        QVERIFY(item->isEnabled());
        QCOMPARE(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
        item->trigger();
    }
    auto* note = Control<CountdownNote>(window, "主界面_复制提示标签");
    if (!message.isEmpty()) {
        QCOMPARE(boxes.texts, QStringList{message});
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(!note->isVisible());
        return;
    }
    QCOMPARE(boxes.texts, QStringList());
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(CodesAround(before, kTotp).contains(copied), qPrintable(copied));
    QCOMPARE(QApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"),
             QByteArray("secret"));
    // The code's own seconds, not the clipboard's 60.
    QVERIFY(note->isVisible());
    const int left = note->SecondsLeft();
    QVERIFY2(left >= 1 && left <= 30, qPrintable(QString::number(left)));
    QCOMPARE(note->text(), QStringLiteral("验证码已复制，%1 秒后失效").arg(left));
    const int expected = int(30 - before % 30);
    QVERIFY2(left == expected || left == expected - 1 || (expected == 1 && left == 30),
             qPrintable(QStringLiteral("%1 against %2").arg(left).arg(expected)));
}

void TestRecordDetails::openAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened"); // empty: nothing is opened
    QTest::addColumn<QString>("message");
    const QString refused = QStringLiteral("只能打开 http 或 https 网址");
    QTest::newRow("https") << "https://mail.example.com/in?x=1"
                           << "https://mail.example.com/in?x=1" << QString();
    QTest::newRow("http, upper case") << "HTTP://Mail.Example.com"
                                      << "http://mail.example.com" << QString();
    QTest::newRow("no scheme") << "  mail.example.com/login "
                               << "https://mail.example.com/login" << QString();
    QTest::newRow("host and port") << "localhost:8080/x"
                                   << "https://localhost:8080/x" << QString();
    QTest::newRow("javascript") << "javascript:alert(1)" << QString() << refused;
    QTest::newRow("file") << "file:///etc/passwd" << QString() << refused;
    QTest::newRow("ftp") << "ftp://files.example.com" << QString() << refused;
    QTest::newRow("no host") << "https://" << QString() << refused;
    QTest::newRow("none") << "" << QString() << QStringLiteral("这个记录没有网址");
}

// Ctrl+U hands only http and https addresses to the desktop, an address without a scheme as
// https; anything else is refused with a message and nothing is opened.
void TestRecordDetails::openAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, opened);
    QFETCH(QString, message);
    QVERIFY(Keep(kGame, {address, {}, {}, {}}));
    UrlCatcher desktop({"http", "https", "file", "ftp", "javascript"});
    MainWindow* window = LogIn();
    QVERIFY(window);
    Select(window, "3");
    MessageBoxes boxes;
    Press(window, Qt::Key_U);
    QCOMPARE(boxes.texts, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(desktop.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
}

// Find matches the host of a record's address and its tags (by pinyin as well), never the
// rest of the address; what is changed meanwhile, here or in the store, is found after.
void TestRecordDetails::findMatchesHostAndTags()
{
    MainWindow* window = LogIn();
    QVERIFY(window);
    // Kept by another copy after the login: find reads the fields when it first needs them.
    QVERIFY(Keep(kGame, {QStringLiteral("play.games.example"), {}, {QStringLiteral("周末")}, {}}));
    Press(window, Qt::Key_F);
    auto* find = Control<FindBox>(window, "主界面_查找编辑框");
    const auto shownFor = [&](const QString& needle) {
        find->selectAll();
        kvtest::Type(find, needle);
        return ShownIds(window);
    };
    QCOMPARE(shownFor(QStringLiteral("mail.EXAMPLE")), QStringList{"1"});
    QCOMPARE(shownFor(QStringLiteral("games")), QStringList{"3"});
    QCOMPARE(shownFor(QStringLiteral("工作")), QStringList{"1"});
    QCOMPARE(shownFor(QStringLiteral("zm")), QStringList{"3"});
    QCOMPARE(shownFor(QStringLiteral("login")), QStringList());
    QCOMPARE(shownFor(QStringLiteral("https")), QStringList());
    QCOMPARE(shownFor(QStringLiteral("alert")), QStringList());

    // Tags saved through the dialog are found at once.
    QCOMPARE(shownFor(QStringLiteral("bank")), QStringList{"2"});
    Select(window, "2");
    Press(window, Qt::Key_I);
    QDialog* dialog = OpenDialog(window);
    QVERIFY(dialog);
    kvtest::Type(Control<QLineEdit>(dialog, "详细信息_标签编辑框"), QStringLiteral("存款"));
    QTest::mouseClick(Control<QPushButton>(dialog, "详细信息_保存按钮"), Qt::LeftButton);
    QTRY_VERIFY(!OpenDialog(window));
    QCOMPARE(shownFor(QStringLiteral("存款")), QStringList{"2"});

    // A record deleted and added again under its ID by another copy has none of them.
    StoreConnection other;
    QVERIFY(other.Open(run_->StoreFile(), kvtest::StorePassword()));
    QVERIFY(other.Execute(statements::RecordDelete("alice", "1")));
    QVERIFY(other.Execute(statements::RecordInsert("alice", {"1", "other", "o", ""})));
    {
        MessageBoxes boxes;
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加按钮"), Qt::LeftButton);
        kvtest::Type(Control<QLineEdit>(window, "主界面_添加用户编辑框"), QStringLiteral("new"));
        kvtest::Type(Control<QLineEdit>(window, "主界面_添加口令编辑框"), QStringLiteral("n"));
        QTest::mouseClick(Control<QPushButton>(window, "主界面_添加用户按钮"), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList());
    }
    QCOMPARE(shownFor(QStringLiteral("工作")), QStringList());
    QCOMPARE(shownFor(QStringLiteral("存款")), QStringList{"2"});
}

// A sealed user's further fields are sealed with the records, and everything works the
// same: the code is copied, the address opened, the dialog shows them, find finds by host.
void TestRecordDetails::sealedUserKeepsThem()
{
    {
        StoreConnection connection;
        QVERIFY(connection.Open(run_->StoreFile(), kvtest::StorePassword()));
        const auto login = LoginUsers(connection).JudgeLogin("alice", "a1");
        QVERIFY(login.ok() && login->session);
        QVERIFY(UserRecords(connection, login->session).Seal("a1").ok());
    }
    UrlCatcher desktop({"http", "https"});
    MainWindow* window = LogIn();
    QVERIFY(window);
    QVERIFY(window->CurrentSession()->Sealed());
    Select(window, "1");
    MessageBoxes boxes;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    Press(window, Qt::Key_T);
    QVERIFY2(CodesAround(before, kTotp).contains(QApplication::clipboard()->text()),
             qPrintable(QApplication::clipboard()->text()));
    Press(window, Qt::Key_U);
    QCOMPARE(desktop.opened, QList<QUrl>{QUrl(kMailExtras.address)});
    QCOMPARE(boxes.texts, QStringList());
    Press(window, Qt::Key_I);
    QDialog* dialog = OpenDialog(window);
    QVERIFY(dialog);
    dialog->reject();

    Press(window, Qt::Key_F);
    kvtest::Type(Control<FindBox>(window, "主界面_查找编辑框"), QStringLiteral("example.com"));
    QCOMPARE(ShownIds(window), QStringList{"1"});
}

// The details dialog lists the record's earlier versions, latest first, their passwords
// masked like the secrets; 恢复此版本 puts the picked one back and the list shows it.
void TestRecordDetails::earlierVersionPutBack()
{
    const Record second("1", "mail", "m-pass-2", "");
    const Record third("1", "mail2", "m-pass-3", "r");
    QVERIFY(Change(kMail, second));
    QVERIFY(Change(second, third));
    MainWindow* window = LogIn();
    QVERIFY(window);

    Select(window, "2"); // no earlier version
    Press(window, Qt::Key_I);
    QDialog* dialog = OpenDialog(window);
    QVERIFY(dialog);
    QCOMPARE(Control<QTableWidget>(dialog, "详细信息_历史表格")->rowCount(), 0);
    QVERIFY(!Control<QPushButton>(dialog, "详细信息_恢复版本按钮")->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!OpenDialog(window));

    Select(window, "1");
    Press(window, Qt::Key_I);
    dialog = OpenDialog(window);
    QVERIFY(dialog);
    auto* history = Control<QTableWidget>(dialog, "详细信息_历史表格");
    QCOMPARE(history->rowCount(), 2);
    QCOMPARE(history->item(0, 1)->text(), QStringLiteral("mail"));
    QCOMPARE(history->item(0, 2)->text(), QStringLiteral("●●●●●●"));
    QVERIFY(!history->item(1, 0)->text().isEmpty());
    auto* show = Control<QCheckBox>(dialog, "详细信息_显示机密复选框");
    QTest::mouseClick(show, Qt::LeftButton, {}, QPoint(4, show->height() / 2));
    QCOMPARE(history->item(0, 2)->text(), QStringLiteral("m-pass-2"));
    QCOMPARE(history->item(1, 2)->text(), QStringLiteral("m-pass"));

    auto* putBack = Control<QPushButton>(dialog, "详细信息_恢复版本按钮");
    QTest::mouseClick(history->viewport(), Qt::LeftButton, {},
                      history->visualItemRect(history->item(1, 1)).center());
    QVERIFY(putBack->isEnabled());
    MessageBoxes boxes;
    QTest::mouseClick(putBack, Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList());
    QTRY_VERIFY(!OpenDialog(window));
    auto* list = Control<ListView>(window, "主界面_超级列表框");
    QCOMPARE(list->CellText(list->CurrentSelection(), 0), QStringLiteral("1"));
    QCOMPARE(list->CellText(list->CurrentSelection(), 1), QStringLiteral("mail"));
    QCOMPARE(list->CellText(list->CurrentSelection(), 2), QStringLiteral("m-pass"));
    const StoreOutcome<RecordExtras> kept = Stored(kMail);
    QVERIFY(kept.ok());
    QCOMPARE(kept->address, kMailExtras.address);
    QCOMPARE(kept->history.size(), 3);
    QCOMPARE(kept->history.last().texts, FieldTexts(third));
}

QTEST_MAIN(TestRecordDetails)
#include "tst_record_details.moc"
