#pragma once

#include "app/LinkLabel.h"
#include "app/Window.h"
#include "store/LoginIdentity.h"
#include "store/LoginUsers.h"

#include <QLabel>

#include <functional>
#include <memory>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace kv {

class PictureBox;
class Session;
class StoreConnection;

// The start-up window: log in, open the new-user and user-administration windows.
class LoginWindow : public Window
{
    Q_OBJECT
public:
    LoginWindow();

    void OnCreated() override;

    // Checks the typed name and password against the store; on success hides this window
    // and says loggedIn. Every attempt writes the last-user file.
    void AttemptLogin();

    // The main window hands control back: the connection opened again, both boxes empty,
    // the focus in the user-name box, the window shown.
    void TakeBackFromMain();
    // Opens this window's connection again, as a window does when it hands control back.
    void ReopenConnection();

signals:
    // A login succeeded: the window is hidden, its connection closed; the session is the
    // login's.
    void loggedIn(const std::shared_ptr<kv::Session>& session);
    // "新建" and "管理用户": the window's connection is closed for the window asked for.
    void newUserAsked();
    void userAdminAsked();

private:
    // The store is opened once the window is painted (see OnCreated); what needs the
    // connection before then opens it first, so it is always opened before anything else.
    void OpenStoreIfPending();
    void OpenNewUserWindow();
    void OpenUserAdminWindow();

    // What the person sees for the verdict on what they typed; Accepted logs in, handing
    // the session to the main window.
    void Answer(const LoginAttempt& attempt);

    QLineEdit* 用户名_编辑框 = nullptr;
    QLineEdit* 口令_编辑框 = nullptr;
    StoreConnection* 登陆_外部数据库 = nullptr;
    bool storeOpenPending_ = false;

    QGroupBox* 分组框1 = nullptr;
    PictureBox* 图片框1 = nullptr;
    QLabel* 用户名_透明标签 = nullptr;
    QLabel* 口令_透明标签 = nullptr;
    QPushButton* 登陆_按钮 = nullptr;
    QPushButton* 按钮1 = nullptr;
    LinkLabel* 删除用户_超级链接框1 = nullptr;
};

} // namespace kv
