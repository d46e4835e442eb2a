#include "LoginWindow.h"

#include "Banner.h"
#include "LastUserFile.h"
#include "StoreAccess.h"
#include "StoreMessages.h"
#include "app/Controls.h"
#include "app/Dialogs.h"
#include "app/FirstPaint.h"
#include "app/Keys.h"
#include "app/Toolkit.h"
#include "app/Trace.h"
#include "skin/SkinLibrary.h"
#include "store/LoginUsers.h"
#include "store/engine/StoreConnection.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace kv {
namespace {

const QColor kWhite(255, 255, 255);
const QColor kLoginLabelColour(0, 96, 192);
const QColor kBoxBackground(236, 236, 236);

// A one-line edit box of the login window: thin one-line border, grey background,
// black text in the default GUI font, at most 16 typed characters.
QLineEdit* MakeLoginBox(QWidget* parent, const char* name, const QRect& geometry, bool masked)
{
    QLineEdit* box = MakeEditBox(parent, name, geometry, 16, masked);
    box->setFrame(true);
    SetColours(box, Qt::black, kBoxBackground);
    return box;
}

} // namespace

LoginWindow::LoginWindow() : Window(QSize(332, 211), QStringLiteral("Keyvora-keyvora.example.org"))
{
    SetBackground(this, kWhite);

    分组框1 = new QGroupBox(this);
    分组框1->setObjectName(QStringLiteral("分组框1"));
    分组框1->setGeometry(-3, -7, 350, 192);
    // White, and without the shaded panel and frame the style draws for a group box (its
    // frame would lie outside the client area anyway). The rule names QGroupBox so that it
    // does not reach the controls inside.
    分组框1->setAutoFillBackground(true);
    分组框1->setStyleSheet(
        QStringLiteral("QGroupBox { background-color: #ffffff; border: none; }"));

    图片框1 = new PictureBox(分组框1, "图片框1", QRect(-153, 6, 636, 97));
    图片框1->SetPicture(BannerPicture());

    用户名_透明标签 = MakeKaiLabel(分组框1, "用户名_透明标签", QRect(8, 112, 64, 32),
                                   QStringLiteral("用户名："), kLoginLabelColour);
    口令_透明标签 = MakeKaiLabel(分组框1, "口令_透明标签", QRect(9, 154, 64, 28),
                                 QStringLiteral("口  令："), kLoginLabelColour);
    用户名_编辑框 = MakeLoginBox(分组框1, "用户名_编辑框", QRect(83, 115, 140, 26), false);
    口令_编辑框 = MakeLoginBox(分组框1, "口令_编辑框", QRect(83, 153, 140, 26), true);
    登陆_按钮 = MakeButton(分组框1, "登陆_按钮", QRect(255, 109, 64, 29), QStringLiteral("登陆"));
    按钮1 = MakeButton(分组框1, "按钮1", QRect(256, 151, 64, 29), QStringLiteral("新建"));

    // The manage link lies over the plain lower right corner of the banner, above the
    // login button, where it can be seen and clicked.
    删除用户_超级链接框1 = new LinkLabel(this, "删除用户_超级链接框1", QRect(232, 72, 88, 24),
                                         QStringLiteral("管理用户"));
    删除用户_超级链接框1->raise();

    登陆_外部数据库 = new StoreConnection(this);
    登陆_外部数据库->setObjectName(QStringLiteral("登陆_外部数据库"));

    setTabOrder(用户名_编辑框, 口令_编辑框);
    setTabOrder(口令_编辑框, 登陆_按钮);
    setTabOrder(登陆_按钮, 按钮1);

    connect(登陆_按钮, &QPushButton::clicked, this, [this] { AttemptLogin(); });
    connect(按钮1, &QPushButton::clicked, this, [this] { OpenNewUserWindow(); });
    删除用户_超级链接框1->onLeftPress = [this] { OpenUserAdminWindow(); };

    SetKeyHandler(用户名_编辑框, [this](int key, int) {
        if (key == kKeySpace)
            return KeyVerdict::Swallow;
        if (key == kKeyEnter)
            AttemptLogin();
        return KeyVerdict::LetThrough;
    });
    const KeyHandler loginOnEnter = [this](int key, int) {
        if (key == kKeyEnter)
            AttemptLogin();
        return KeyVerdict::LetThrough;
    };
    SetKeyHandler(口令_编辑框, loginOnEnter);
    SetKeyHandler(登陆_按钮, loginOnEnter);
}

void LoginWindow::OnCreated()
{
    TraceMark("start-login-created");
    TracePaints(this, "start-login-painted");
    // The skin comes first, before anything else of the window's creation.
    ApplySkin(5);
    EnableSkinAero();
    TraceMark("start-skin-applied");
    // The window needs nothing of the store to be shown, and the store's key is still being
    // derived on the start's thread: a store file that is there is opened once the window
    // is painted, before any key or click of the person is handled. A missing one is offered
    // at once, before the window shows, as it always was.
    if (StoreFileIsThere()) {
        storeOpenPending_ = true;
        AfterFirstPaint(this, [this] { OpenStoreIfPending(); });
    } else {
        OpenStore(*登陆_外部数据库);
        TraceMark("start-store-opened");
    }
    用户名_编辑框->setText(ReadLastUser());
    FocusControl(用户名_编辑框);
}

void LoginWindow::OpenStoreIfPending()
{
    if (!storeOpenPending_)
        return;
    storeOpenPending_ = false;
    OpenStore(*登陆_外部数据库);
    TraceMark("start-store-opened");
}

void LoginWindow::AttemptLogin()
{
    TraceMark("login-attempt");
    OpenStoreIfPending();
    const QString typedName = 用户名_编辑框->text();
    const QString typedPassword = 口令_编辑框->text();
    LoginUsers users(*登陆_外部数据库);
    // With no open connection the lookup opens it again first.
    const StoreOutcome<FoundUser> found = users.LookUp(typedName);
    TraceMark("login-looked-up");

    // A store that cannot be opened or read finds no such user, as it always did; one
    // that another program keeps busy says so and keeps what was typed.
    if (found.status.kind == StoreStatus::Kind::Busy) {
        ShowMessage(FailureText(found.status, QString()));
        FocusControl(用户名_编辑框);
    } else {
        const FoundUser stored = found.ok() ? *found : FoundUser{};
        const StoreOutcome<LoginAttempt> attempt = users.LogIn(stored, typedName, typedPassword);
        TraceMark("login-judged");
        if (!attempt.ok()) {
            ShowMessage(FailureText(attempt.status, QStringLiteral("登陆失败，无法读取用户")));
            FocusControl(口令_编辑框);
        } else {
            Answer(*attempt);
        }
    }
    WriteLastUser(用户名_编辑框->text());
}

void LoginWindow::Answer(const LoginAttempt& attempt)
{
    switch (attempt.verdict) {
    case LoginVerdict::NotCreated:
        Refuse(QStringLiteral("此用户没有创建"), {用户名_编辑框, 口令_编辑框}, 用户名_编辑框);
        break;
    case LoginVerdict::NoName:
        Refuse(QStringLiteral("请输入用户名"), {用户名_编辑框, 口令_编辑框}, 用户名_编辑框);
        break;
    case LoginVerdict::WrongPassword:
        Refuse(QStringLiteral("您输入的口令错误！"), {口令_编辑框}, 口令_编辑框);
        break;
    case LoginVerdict::NoPassword:
        Refuse(QStringLiteral("请输入口令！"), {口令_编辑框}, 口令_编辑框);
        break;
    case LoginVerdict::Accepted: {
        登陆_外部数据库->Close();
        setVisible(false);
        // A sealed user's password leaves the hidden box, undo history included (setText
        // drops it; clear would keep the text as a step to undo). A plain user's box keeps
        // it, as it always has.
        if (attempt.session->Sealed())
            口令_编辑框->setText(QString());
        emit loggedIn(attempt.session);
        break;
    }
    }
}

void LoginWindow::TakeBackFromMain()
{
    ReopenConnection();
    // Emptied with their undo history: Ctrl+Z must not bring the last password back.
    用户名_编辑框->setText(QString());
    口令_编辑框->setText(QString());
    FocusControl(用户名_编辑框);
    setVisible(true);
}

void LoginWindow::ReopenConnection()
{
    storeOpenPending_ = false;
    OpenStore(*登陆_外部数据库);
}

void LoginWindow::OpenNewUserWindow()
{
    OpenStoreIfPending();
    登陆_外部数据库->Close();
    emit newUserAsked();
}

void LoginWindow::OpenUserAdminWindow()
{
    OpenStoreIfPending();
    登陆_外部数据库->Close();
    emit userAdminAsked();
}

} // namespace kv
