/*
 * Offers sealing or unsealing of the logged-in user's records from a menu item. SealingItemText
 * and RunSealingItem both read the current session's Sealed state, so the label shown and the
 * action taken agree. RunSealingItem asks for the login password again, then seals or unseals
 * under a wait cursor and shows the outcome. Only a UserGone failure is handed back to the caller.
 */
#include "SealPrompt.h"

#include "StoreMessages.h"
#include "app/Dialogs.h"
#include "store/UserRecords.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

#include <optional>

namespace kv {
namespace {

const QString kSealText = QStringLiteral(
    "加密后，只有您的登录口令能打开这些记录；忘记口令将无法找回。加密前做的备份仍未加密。");
const QString kUnsealText =
    QStringLiteral("取消加密后，这些记录将不再只由您的登录口令保护，任何有本程序和数据文件的人"
                   "都能读到。");

// The password dialog: the explanation, then a masked box for the login password. Like
// the program's message boxes it has no owner and is modal to the whole program. Empty
// when cancelled.
std::optional<QString> AskLoginPassword(const QString& explanation)
{
    // The dialog has no parent and is made on the stack, so it is destroyed when the function
    // returns.
    QInputDialog dialog;
    dialog.setObjectName(QStringLiteral("加密口令对话框"));
    dialog.setWindowTitle(QString::fromUtf8(kMessageCaption));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setLabelText(explanation + QStringLiteral("\n\n请再次输入登录口令："));
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    // Cancel or closing the dialog gives no value. OK with an empty box gives an empty string,
    // which is passed on.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace

QString SealingItemText(const UserRecords& records)
{
    return records.CurrentSession()->Sealed() ? QStringLiteral("取消加密…")
                                              : QStringLiteral("加密我的记录…");
}

StoreStatus RunSealingItem(UserRecords& records)
{
    const bool sealing = !records.CurrentSession()->Sealed();
    std::optional<QString> password = AskLoginPassword(sealing ? kSealText : kUnsealText);
    // Cancelling counts as success, and nothing is shown.
    if (!password)
        return StoreStatus::Success();
    // The wait cursor is pushed just before the store call and popped right after it, before any
    // message box appears.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const StoreStatus done = sealing ? records.Seal(*password) : records.Unseal(*password);
    QApplication::restoreOverrideCursor();
    // UserGone is returned unshown, so the caller can send the window back to the login.
    if (done.kind == StoreStatus::Kind::UserGone)
        return done;
    // A wrong password gets its own short message; every other failure goes through FailureText.
    if (done.kind == StoreStatus::Kind::WrongPassword)
        ShowMessage(QStringLiteral("您输入的口令错误！"));
    else if (!done.ok())
        ShowMessage(FailureText(done, sealing ? QStringLiteral("加密失败，记录没有改变")
                                              : QStringLiteral("取消加密失败，记录没有改变")));
    else
        ShowMessage(sealing ? QStringLiteral("加密完成") : QStringLiteral("已取消加密"));
    return StoreStatus::Success();
}

} // namespace kv
