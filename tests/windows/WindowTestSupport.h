#pragma once

// Shared by the window tests: a run directory with a real store in it, users and records
// put in through StoreConnection, message boxes answered as a person would, typing that
// works for Chinese text, and windows opened on their own or modally.

#include "app/ListView.h"
#include "app/Toolkit.h"
#include "store/RecordStatements.h"
#include "store/engine/Provision.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"
#include "support/Controls.h"
#include "support/EmptyStore.h"
#include "support/StoredRecords.h"
#include "windows/LoginFlow.h"
#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace kvtest {

inline QString StorePassword()
{
    return QString::fromUtf8(kv::kStorePassword);
}

// A temporary run directory holding an empty store; the program's run directory points
// there while the object lives.
class RunDirectory
{
public:
    RunDirectory()
    {
        ok_ = dir_.isValid() && CopyOfEmptyStore(StoreFile(), StorePassword());
        kv::SetRunDirectory(dir_.path());
    }
    ~RunDirectory() { kv::SetRunDirectory(QString()); }
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

    bool IsValid() const { return ok_; }
    QString Path() const { return dir_.path(); }
    QString File(const QString& name) const { return dir_.path() + u'/' + name; }
    QString StoreFile() const { return kv::StorePath(dir_.path()); }

    // Runs statements on a connection of the test's own, together: all or none.
    bool Run(const QList<kv::Statement>& statements) const
    {
        kv::StoreConnection connection;
        return connection.Open(StoreFile(), StorePassword()) &&
               connection.ExecuteTogether(statements);
    }
    // A login user with an empty record table.
    bool AddUser(const QString& name, const QString& password) const
    {
        return Run({kv::statements::UserInsert(name, password, password),
                    kv::statements::RecordTableCreate(name)});
    }
    bool AddRecord(const QString& user, int id, const QString& account, const QString& password,
                   const QString& remark = QString()) const
    {
        return Run(
            {kv::statements::RecordInsert(user, {QString::number(id), account, password, remark})});
    }

    // Every record of a user's table in the store's order (one record whose ID says so when
    // the store does not open).
    QList<kv::Record> Records(const QString& user) const
    {
        kv::StoreConnection connection;
        if (!connection.Open(StoreFile(), StorePassword()))
            return {kv::Record(QStringLiteral("<store not opened>"), {}, {}, {})};
        return StoredRecords(connection, user);
    }

private:
    QTemporaryDir dir_;
    bool ok_ = false;
};

inline QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Answers every message box of the program as a person would, while it lives: records
// caption and text, then presses Enter on OK, or Esc when the next planned answer is
// Cancel. The answers are a queue; once empty, every box gets OK.
class MessageBoxes : public QObject
{
public:
    MessageBoxes()
    {
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(5);
    }
    QStringList texts;
    QStringList captions;
    QList<bool> cancels;
    // Runs when a box is seen, before it is answered (checks of the state behind it).
    std::function<void(QMessageBox*)> onShown;

    void Clear()
    {
        texts.clear();
        captions.clear();
    }

private:
    void Poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("kvAnswered").toBool())
            return;
        box->setProperty("kvAnswered", true);
        texts << box->text();
        captions << box->windowTitle();
        if (onShown)
            onShown(box);
        const bool cancel = !cancels.isEmpty() && cancels.takeFirst();
        if (cancel) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::AcceptRole) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
    }
    QTimer timer_;
};

// Types text key by key: ASCII with real key codes, anything else as text events
// (QTest::keyClicks cannot send characters outside ASCII).
inline void Type(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClicks(widget, QString(ch));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Makes a window the active one, so that it has keyboard focus.
inline bool Activate(QWidget* window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window);
}

// Logs in through the login window as a person would (opening it when there is none) and
// makes the main window the active one; nullptr when no main window came.
inline kv::MainWindow* LogInThroughWindow(const QString& name, const QString& password)
{
    if (!kv::AliveWindow<kv::LoginWindow>() && !kv::LoadLoginWindow())
        return nullptr;
    kv::LoginWindow* login = kv::AliveWindow<kv::LoginWindow>();
    Control<QLineEdit>(login, "用户名_编辑框")->setText(name);
    Control<QLineEdit>(login, "口令_编辑框")->setText(password);
    QTest::mouseClick(Control<QPushButton>(login, "登陆_按钮"), Qt::LeftButton);
    kv::MainWindow* window = kv::AliveWindow<kv::MainWindow>();
    return window && Activate(window) ? window : nullptr;
}

// Loads a window of kind W on its own, not modal, and makes it the active one; nullptr when
// it is not there or does not become active.
template <class W> W* OpenWindow()
{
    kv::LoadWindow<W>(nullptr, false);
    W* window = kv::AliveWindow<W>();
    if (window && !Activate(window))
        return nullptr;
    return window;
}

// The same for a window the login window leads to (new user, user administration), wired
// to the login window as the hand-over wires it (LoginFlow): the login window's connection
// opens again when W hands it back. Not modal, so that the test can drive it.
template <class W> W* OpenOverLoginWindow(kv::LoginWindow* login)
{
    kv::LoadWindow(
        W::staticMetaObject.className(),
        [login] {
            auto* window = new W;
            QObject::connect(window, &W::handedBack, login, &kv::LoginWindow::ReopenConnection);
            return window;
        },
        nullptr, false);
    W* window = kv::AliveWindow<W>();
    if (window && !Activate(window))
        return nullptr;
    return window;
}

// The records the main window's list holds, in the order of its rows, each text as stored
// in the list (not as a cell shows it).
inline QList<kv::Record> ListedRecords(kv::MainWindow* window)
{
    QList<kv::Record> records;
    const kv::ListView* list = Control<kv::ListView>(window, "主界面_超级列表框");
    for (int row = 0; row < list->RowCount(); ++row)
        records << window->RecordAt(row);
    return records;
}

// A login window as the program makes it, with its hand-over (LoginFlow), not loaded.
inline kv::LoginWindow* MakeLoginWindow()
{
    return static_cast<kv::LoginWindow*>(kv::MakeLoginWindow());
}

// Presses a control of the login window with the mouse: its "新建" button (按钮1) or its
// "管理用户" link (删除用户_超级链接框1), which open their windows through the hand-over.
inline void PressOnLoginWindow(kv::LoginWindow* login, const char* control)
{
    // A button acts on the click, the link on the press.
    QWidget* widget = Control<QWidget>(login, control);
    if (qobject_cast<QPushButton*>(widget))
        QTest::mouseClick(widget, Qt::LeftButton);
    else
        QTest::mousePress(widget, Qt::LeftButton);
}

// Runs steps on the window of kind W once the call about to open it modally has shown it:
// that call returns only when the window is gone, so the steps wait on a timer. They get
// nullptr when no such window is open by then.
template <class W> void WhenOpen(QObject* context, std::function<void(W*)> steps)
{
    QTimer::singleShot(50, context, [steps = std::move(steps)] { steps(kv::AliveWindow<W>()); });
}

// Opens W over the login window by pressing the login window's control that opens it
// (`opener`), and leaves it by its exit button (the control named `exit`). Empty when the
// login window took no input while W was open, and is enabled with its connection open
// again once W is gone; otherwise what went wrong.
template <class W>
QString ModalOverLoginWindow(QObject* context, kv::LoginWindow* login, const char* opener,
                             const char* exit)
{
    login->show();
    bool disabledWhileOpen = false, driven = false;
    WhenOpen<W>(context, [&](W* window) {
        if (!window)
            return;
        disabledWhileOpen = !login->isEnabled() && window->isEnabled() && window->isVisible();
        driven = true;
        QTest::mouseClick(Control<QPushButton>(window, exit), Qt::LeftButton);
    });
    PressOnLoginWindow(login, opener);
    if (!driven)
        return QStringLiteral("the window did not open");
    if (!disabledWhileOpen)
        return QStringLiteral("the login window took input while the window was open");
    if (kv::AliveWindow<W>())
        return QStringLiteral("the window is still alive");
    if (!login->isEnabled())
        return QStringLiteral("the login window stayed disabled");
    if (!Control<kv::StoreConnection>(login, "登陆_外部数据库")->IsOpen())
        return QStringLiteral("the login window's connection was not opened again");
    return QString();
}

// A login window standing behind the window under test, not shown, its connection closed
// as its "新建" button and "管理用户" link leave it while the other window is open.
inline kv::LoginWindow* LoginWindowBehind()
{
    kv::LoginWindow* login = MakeLoginWindow();
    Control<kv::StoreConnection>(login, "登陆_外部数据库")->Close();
    return login;
}

} // namespace kvtest
