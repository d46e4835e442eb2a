#include "windows/LoginFlow.h"

#include "windows/LoginWindow.h"
#include "windows/MainWindow.h"
#include "windows/NewUserWindow.h"
#include "windows/SessionLock.h"
#include "windows/UserAdminWindow.h"

#include "app/Toolkit.h"

namespace kv {
namespace {

// Lives as long as the login window it belongs to (a child of it).
class LoginFlow : public QObject
{
public:
    explicit LoginFlow(LoginWindow* login) : QObject(login), login_(login)
    {
        connect(login, &LoginWindow::loggedIn, this,
                [this](const std::shared_ptr<Session>& session) { OpenMain(session); });
        connect(login, &LoginWindow::newUserAsked, this, [this] { OpenModal<NewUserWindow>(); });
        connect(login, &LoginWindow::userAdminAsked, this,
                [this] { OpenModal<UserAdminWindow>(); });
    }

private:
    // A window over the login window, modal: it gives the login window's connection back
    // as it goes.
    template <class W> void OpenModal()
    {
        LoginWindow* login = login_;
        LoadWindow(
            W::staticMetaObject.className(),
            [login] {
                auto* window = new W;
                connect(window, &W::handedBack, login, &LoginWindow::ReopenConnection);
                return window;
            },
            login, true);
    }

    // The main window for the login, locked when a sealed user leaves; the login window
    // comes back when it goes.
    void OpenMain(const std::shared_ptr<Session>& session)
    {
        LoginWindow* login = login_;
        LoadWindow(
            MainWindow::staticMetaObject.className(),
            [login, session] {
                auto* main = new MainWindow(session);
                connect(main, &MainWindow::leftForLogin, login, &LoginWindow::TakeBackFromMain);
                auto* lock = new SessionLock(
                    session, [main] { main->Lock(); }, main);
                connect(main, &MainWindow::sealingChanged, lock, &SessionLock::Update);
                lock->Update();
                return main;
            },
            nullptr, false);
    }

    LoginWindow* login_;
};

} // namespace

Window* MakeLoginWindow()
{
    auto* login = new LoginWindow;
    new LoginFlow(login);
    return login;
}

bool LoadLoginWindow()
{
    return LoadWindow(LoginWindow::staticMetaObject.className(), MakeLoginWindow, nullptr, false);
}

int RunLoginWindow()
{
    return RunProgram(LoginWindow::staticMetaObject.className(), MakeLoginWindow);
}

} // namespace kv
