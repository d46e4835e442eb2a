/*
 * Builds the texts of the store's two message boxes and carries out AppStoreHost's three
 * callbacks. OfferToCreateStore shows a question box whose answer is true only when OK was
 * clicked. ReportStoreUnopenable shows a warning with the engine's reason and returns once the box
 * closes. StopOnTypeMismatch hands off to the error box. Both boxes show the path in native
 * separators, as plain text, modal to the whole program.
 */
#include "windows/StoreDialogs.h"

#include "app/Dialogs.h"
#include "app/ProgramDirectory.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>

namespace kv {
namespace {

const QString kStoreCaption = QStringLiteral("数据库");

} // namespace

QString StoreOfferText(const QString& path)
{
    return QStringLiteral("找不到数据库文件：\n%1\n\n是否在此位置创建一个新的空数据库？")
        .arg(QDir::toNativeSeparators(ShownPath(path)));
}

QString StoreUnopenableText(const QString& path, const QString& reason)
{
    // The two-argument arg fills %1 and %2 in one pass, so a "%2" inside the path itself is never
    // replaced by the reason.
    return QStringLiteral("无法打开数据库文件：\n%1\n\n"
                          "文件已损坏、不是本程序的数据库，或数据库口令不符。"
                          "文件未作任何改动。\n\n原因：%2")
        .arg(QDir::toNativeSeparators(ShownPath(path)), reason);
}

bool AppStoreHost::OfferToCreateStore(const QString& path)
{
    QMessageBox box(QMessageBox::Question, kStoreCaption, StoreOfferText(path),
                    QMessageBox::NoButton);
    // Plain text keeps a path or reason holding "<" or "&" from being read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // The program's own button texts, as in every other box, whether or not Qt's
    // translation is present. Cancel is the safe answer: it is the default and Esc.
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Cancel is the escape button, so Esc or closing the box gives false as well.
    return box.clickedButton() == ok;
}

void AppStoreHost::ReportStoreUnopenable(const QString& path, const QString& reason)
{
    QMessageBox box(QMessageBox::Warning, kStoreCaption, StoreUnopenableText(path, reason),
                    QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

void AppStoreHost::StopOnTypeMismatch()
{
    // Same code and text as the fallback at the end of StopIfNotText.
    ErrorBox(5, QStringLiteral("数据或数组类型不匹配"));
}

} // namespace kv
