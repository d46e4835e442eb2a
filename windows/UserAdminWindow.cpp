/*
 * A window listing every login user, with three overlay panels stacked in the same place: delete
 * (one password box), old password and new password (two boxes). Each change is guarded by the
 * selected user's current password, which is checked through users_ over the window's own
 * StoreConnection, opened in Fill. The old-password panel leads to the new-password panel only
 * after a match. Leaving or closing forgets any checked key, closes the connection and emits
 * handedBack.
 */
#include "UserAdminWindow.h"

#include "StoreAccess.h"
#include "StoreMessages.h"
#include "app/ContextMenu.h"
#include "app/Controls.h"
#include "app/Dialogs.h"
#include "app/ListView.h"
#include "app/OverlayPanel.h"
#include "app/Toolkit.h"
#include "store/LoginUsers.h"
#include "store/engine/StoreConnection.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace kv {
namespace {

QLabel* MakePanelLabel(QWidget* panel, const char* name, const QRect& geometry, const QString& text)
{
    QLabel* label = MakeLabel(panel, name, geometry, text);
    SetTextColour(label, Qt::black);
    return label;
}

QLineEdit* MakePasswordBox(QWidget* panel, const char* name, const QRect& geometry)
{
    QLineEdit* box = MakeEditBox(panel, name, geometry, 16, true);
    SetColours(box, Qt::black, Qt::white);
    return box;
}

} // namespace

UserAdminWindow::UserAdminWindow() : Window(QSize(400, 235), QString())
{
    管理_超级列表框 = new ListView(this, "管理_超级列表框", QRect(20, 18, 180, 170),
                                   ListView::Sort::Ascending, {QStringLiteral("用户名")}, {176});
    管理删除用户_按钮 =
        MakeButton(this, "管理删除用户_按钮", QRect(270, 15, 70, 40), QStringLiteral("删除用户"));
    管理口令更改_按钮 =
        MakeButton(this, "管理口令更改_按钮", QRect(270, 74, 70, 40), QStringLiteral("口令更改"));
    管理退出_按钮 =
        MakeButton(this, "管理退出_按钮", QRect(270, 134, 70, 40), QStringLiteral("退出"));

    管理界面_右击 = new QMenu(this);
    管理界面_右击->setObjectName(QStringLiteral("管理界面_右击"));
    connect(管理界面_右击->addAction(QStringLiteral("删除用户")), &QAction::triggered, this,
            [this] { OpenDeletePanel(); });
    connect(管理界面_右击->addAction(QStringLiteral("口令更改")), &QAction::triggered, this,
            [this] { OpenOldPasswordPanel(); });
    connect(管理界面_右击->addAction(QStringLiteral("退出")), &QAction::triggered, this,
            [this] { Leave(); });
    PopUpOnRightClick(管理_超级列表框, 管理界面_右击);

    // The three panels share one rectangle, and their confirm and exit buttons share one position
    // each, so only one panel should be visible at a time.
    const QRect panelPlace(59, 25, 275, 156);
    const QRect confirmPlace(196, 55, 48, 40);
    const QRect exitPlace(194, 102, 48, 40);
    // Each panel gets these controls, which stay disabled while a panel is open.
    const QList<QWidget*> mainControls = {管理_超级列表框, 管理删除用户_按钮, 管理口令更改_按钮,
                                          管理退出_按钮};

    管理删除_图片框 = new OverlayPanel(this, "管理删除_图片框", panelPlace);
    MakePanelLabel(管理删除_图片框, "管理_透明标签", QRect(28, 8, 200, 32),
                   QStringLiteral("请输入口令，来完成删除操作"));
    管理_编辑框 = MakePasswordBox(管理删除_图片框, "管理_编辑框", QRect(19, 72, 152, 48));
    管理删除用户最终_按钮 =
        MakeButton(管理删除_图片框, "管理删除用户最终_按钮", confirmPlace, QStringLiteral("删除"));
    管理小退出_按钮 =
        MakeButton(管理删除_图片框, "管理小退出_按钮", exitPlace, QStringLiteral("退出"));
    管理删除_图片框->SetMainControls(mainControls);
    管理删除_图片框->SetBoxes({管理_编辑框});

    管理口令更改_图片框 = new OverlayPanel(this, "管理口令更改_图片框", panelPlace);
    MakePanelLabel(管理口令更改_图片框, "管理_透明标签1", QRect(37, 8, 200, 32),
                   QStringLiteral("请输入旧口令，来完成口令更改操作"));
    管理_编辑框1 = MakePasswordBox(管理口令更改_图片框, "管理_编辑框1", QRect(19, 72, 152, 48));
    管理口令更改次终_按钮 = MakeButton(管理口令更改_图片框, "管理口令更改次终_按钮", confirmPlace,
                                       QStringLiteral("更改"));
    管理小退出_按钮1 =
        MakeButton(管理口令更改_图片框, "管理小退出_按钮1", exitPlace, QStringLiteral("退出"));
    管理口令更改_图片框->SetMainControls(mainControls);
    管理口令更改_图片框->SetBoxes({管理_编辑框1});

    管理口令更改_图片框1 = new OverlayPanel(this, "管理口令更改_图片框1", panelPlace);
    MakePanelLabel(管理口令更改_图片框1, "管理_透明标签2", QRect(37, 8, 200, 32),
                   QStringLiteral("请输入新口令，来完成口令更改操作"));
    管理_编辑框2 = MakePasswordBox(管理口令更改_图片框1, "管理_编辑框2", QRect(20, 66, 150, 30));
    管理_编辑框3 = MakePasswordBox(管理口令更改_图片框1, "管理_编辑框3", QRect(20, 111, 150, 30));
    管理口令更改最终_按钮1 = MakeButton(管理口令更改_图片框1, "管理口令更改最终_按钮1",
                                        confirmPlace, QStringLiteral("更改"));
    管理小退出_按钮2 =
        MakeButton(管理口令更改_图片框1, "管理小退出_按钮2", exitPlace, QStringLiteral("退出"));
    管理口令更改_图片框1->SetMainControls(mainControls);
    管理口令更改_图片框1->SetBoxes({管理_编辑框2, 管理_编辑框3});

    // The connection is a child of the window. users_ can only be built once the connection
    // exists, which is why it is an optional emplaced here.
    管理_外部数据库 = new StoreConnection(this);
    管理_外部数据库->setObjectName(QStringLiteral("管理_外部数据库"));
    users_.emplace(*管理_外部数据库);

    connect(管理删除用户_按钮, &QPushButton::clicked, this, [this] { OpenDeletePanel(); });
    connect(管理口令更改_按钮, &QPushButton::clicked, this, [this] { OpenOldPasswordPanel(); });
    connect(管理退出_按钮, &QPushButton::clicked, this, [this] { Leave(); });
    connect(管理删除用户最终_按钮, &QPushButton::clicked, this, [this] { DeleteUser(); });
    connect(管理小退出_按钮, &QPushButton::clicked, this, [this] { CancelDeletePanel(); });
    connect(管理口令更改次终_按钮, &QPushButton::clicked, this, [this] { CheckOldPassword(); });
    connect(管理小退出_按钮1, &QPushButton::clicked, this, [this] { CancelOldPasswordPanel(); });
    connect(管理口令更改最终_按钮1, &QPushButton::clicked, this, [this] { SetNewPassword(); });
    connect(管理小退出_按钮2, &QPushButton::clicked, this, [this] { CancelNewPasswordPanel(); });
}

UserAdminWindow::~UserAdminWindow() = default;

void UserAdminWindow::OnCreated()
{
    Fill();
}

std::optional<bool> UserAdminWindow::OnCanBeClosed()
{
    // Releases the same things as Leave but leaves destroying the window to the caller.
    users_->ForgetCheckedKey();
    管理_外部数据库->Close();
    emit handedBack();
    return std::nullopt;
}

void UserAdminWindow::Leave()
{
    users_->ForgetCheckedKey();
    // Destruction is deferred, so the lines below can still use the window's members.
    DestroyWindowDeferred(this);
    管理_外部数据库->Close();
    emit handedBack();
}

void UserAdminWindow::Fill()
{
    // Opens the store on every call, including the refill after a delete. On failure the list is
    // left as it is.
    if (!OpenStore(*管理_外部数据库)) {
        ShowMessage(FailureText(管理_外部数据库->LastStatus(), QStringLiteral("无法读取用户列表")));
        return;
    }
    const StoreOutcome<QStringList> users = users_->List();
    // A type mismatch ends the program here, before the ok check could turn it into a message.
    StopIfNotText(users.status);
    if (!users.ok()) {
        ShowMessage(FailureText(users.status, QStringLiteral("无法读取用户列表")));
        return;
    }
    for (const QString& user : *users)
        管理_超级列表框->InsertRow(user);
    管理_超级列表框->SetCurrentSelection(0);
}

QString UserAdminWindow::SelectedUser() const
{
    return 管理_超级列表框->CellText(管理_超级列表框->CurrentSelection(), 0);
}

bool UserAdminWindow::TypedPasswordMatches(QLineEdit* box)
{
    const QString typed = box->text();
    // An empty box is refused before any store read.
    if (typed.isEmpty()) {
        Refuse(QStringLiteral("请输入口令"), {}, box);
        return false;
    }
    const StoreOutcome<bool> matches = users_->CheckPassword(SelectedUser(), typed);
    // A failed read (busy or unreadable) differs from a wrong password: the typed text is kept.
    if (!matches.ok()) {
        // Busy or not readable: keep what was typed.
        ShowMessage(FailureText(matches.status, QStringLiteral("无法读取用户，请稍后重试")));
        FocusControl(box);
        return false;
    }
    // The read worked but the password did not match. Unlike the empty case, the box is passed in
    // Refuse's list.
    if (!*matches) {
        Refuse(QStringLiteral("口令输入错误，请重新输入"), {box}, box);
        return false;
    }
    return true;
}

void UserAdminWindow::OpenPanel(OverlayPanel* panel, QLineEdit* box)
{
    FocusControl(box);
    // Focus moves even when there is no user; the panel opens only with a selected row.
    if (管理_超级列表框->CurrentSelection() == -1) {
        ShowMessage(QStringLiteral("没有用户"));
        return;
    }
    panel->ShowPanel();
}

void UserAdminWindow::OpenDeletePanel()
{
    OpenPanel(管理删除_图片框, 管理_编辑框);
}

void UserAdminWindow::OpenOldPasswordPanel()
{
    OpenPanel(管理口令更改_图片框, 管理_编辑框1);
}

void UserAdminWindow::DeleteUser()
{
    // The name is taken before the check, so the delete acts on the user whose password was
    // checked.
    const QString user = SelectedUser();
    const bool matches = TypedPasswordMatches(管理_编辑框);
    // Deleting needs no key: none is kept.
    users_->ForgetCheckedKey();
    if (!matches)
        return;
    // Declining closes the panel and clears the box, as the panel's exit button does.
    if (!Confirm(QStringLiteral("你确定删除？"))) {
        CancelDeletePanel();
        return;
    }

    // The user row and its record table go together, or both stay.
    if (const StoreStatus deleted = users_->Delete(user); !deleted.ok()) {
        ShowMessage(
            FailureText(deleted, QStringLiteral("删除用户失败，用户和记录都没有改变，请稍后重试")));
        FocusControl(管理_编辑框);
        return;
    }

    // The list is rebuilt from the store rather than edited. Row 0 is selected again because Fill
    // can return before selecting.
    管理_超级列表框->RemoveAllRows();
    Fill();
    管理删除_图片框->HidePanel();
    管理_超级列表框->SetCurrentSelection(0);
    管理_编辑框->clear();
}

void UserAdminWindow::CheckOldPassword()
{
    // On success a sealed user's key stays kept until the change saves or a panel closes.
    if (!TypedPasswordMatches(管理_编辑框1))
        return;
    if (!Confirm(QStringLiteral("你确定更改？"))) {
        CancelOldPasswordPanel();
        return;
    }
    // From one panel to the next: the main controls stay disabled throughout.
    管理口令更改_图片框->setVisible(false);
    // The new panel sits in the same place as the old one, so it is raised above it before being
    // shown.
    管理口令更改_图片框1->raise();
    管理口令更改_图片框1->setVisible(true);
    管理_编辑框1->clear();
    FocusControl(管理_编辑框2);
}

void UserAdminWindow::SetNewPassword()
{
    const QString user = SelectedUser();
    const QString password = 管理_编辑框2->text();
    const QString repeated = 管理_编辑框3->text();
    // Mismatch is checked first. One box empty and the other "a" gives the mismatch message; both
    // empty pass here and get "请输入口令" below.
    if (password != repeated) {
        Refuse(QStringLiteral("您二次口令不一致，请重新输入"), {管理_编辑框2, 管理_编辑框3},
               管理_编辑框2);
        return;
    }
    // After the equality test both sides are equal, so this is really one emptiness check.
    if (password.isEmpty() || repeated.isEmpty()) {
        Refuse(QStringLiteral("请输入口令"), {}, 管理_编辑框2);
        return;
    }

    // Success only when the one row of that exact name now holds the new password: an
    // update that met no row (the user was deleted meanwhile) or failed is a failure.
    const StoreStatus changed = users_->ChangePassword(user, password, repeated);
    if (!changed.ok()) {
        // A NUL in the new password is the one failure that trying again cannot mend.
        ShowMessage(
            changed.kind == StoreStatus::Kind::Unstorable
                ? FailureText(changed, QString())
                : WithReason(QStringLiteral("口令更改失败，口令没有改变，请稍后重试"), changed));
        FocusControl(管理_编辑框2);
        return;
    }

    ShowMessage(QStringLiteral("更改成功"));
    管理_编辑框2->clear();
    管理_编辑框3->clear();
    管理口令更改_图片框1->HidePanel();
}

void UserAdminWindow::CancelDeletePanel()
{
    // No key to forget here: DeleteUser already forgot it after the check.
    管理删除_图片框->HidePanel();
    管理_编辑框->clear();
}

void UserAdminWindow::CancelOldPasswordPanel()
{
    // Drops the key CheckOldPassword may have kept for a sealed user.
    users_->ForgetCheckedKey();
    管理口令更改_图片框->HidePanel();
    管理_编辑框1->clear();
}

void UserAdminWindow::CancelNewPasswordPanel()
{
    users_->ForgetCheckedKey();
    管理口令更改_图片框1->HidePanel();
    管理_编辑框2->clear();
    管理_编辑框3->clear();
    FocusControl(管理_编辑框2);
}

} // namespace kv
