/*
 * Holds the program's modal message and error boxes and its focus and dismissal helpers.
 * ShowMessage builds a plain-text box and maps the clicked button to 0 or 1; Confirm and Refuse
 * build on it. FocusControl either focuses a control at once or hands it to one shared filter,
 * which focuses it when it is next shown. DismissOpenDialogs rejects or closes every visible
 * top-level widget that is not a Window.
 */
#include "Dialogs.h"

#include <QLineEdit>

#include "Toolkit.h"
#include "Window.h"

#include <QApplication>
#include <QDialog>

#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace kv {

int ShowMessage(const QString& text, int buttonSet)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kMessageCaption), text,
                    QMessageBox::NoButton, nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* cancel = nullptr;
    if (buttonSet == 1)
        cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    // Esc and the close box answer Cancel when there is one, OK otherwise.
    box.setEscapeButton(cancel ? cancel : ok);
    box.exec();
    // Any other outcome returns 1: Cancel, or no clicked button at all when the box was rejected
    // in code. Esc and the close box click the escape button, so without Cancel they return 0.
    return box.clickedButton() == ok ? 0 : 1;
}

QString ErrorBoxText(std::optional<int> code, const QString& message)
{
    QString text = QStringLiteral("运行时出错!\r\n\r\n");
    if (code)
        text += QStringLiteral("错误代码：") + QString::number(*code) + QStringLiteral("\r\n\r\n");
    if (!message.isEmpty())
        text += QStringLiteral("错误信息：") + message + QStringLiteral("\r\n");
    return text;
}

void ErrorBox(std::optional<int> code, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kErrorCaption),
                    ErrorBoxText(code, message), QMessageBox::NoButton, nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    // The process ends with -1 once OK closes the box, which is why ErrorBox is declared
    // [[noreturn]].
    ExitProgram(-1);
}

namespace {

// Gives the focus to a control that was hidden when FocusControl named it, once it
// is shown, unless another control was named since.
class PendingFocus : public QObject
{
public:
    static PendingFocus& Instance()
    {
        // A function-local static, so every call shares one filter, and only one control can be
        // waiting for the focus at a time.
        static PendingFocus instance;
        return instance;
    }
    void Set(QWidget* control)
    {
        // The previous target loses the filter, so only the latest control named gets the focus. A
        // deleted target reads as null and is skipped.
        if (target_)
            target_->removeEventFilter(this);
        target_ = control;
        if (control)
            control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == target_) {
            // The control is kept before Set(nullptr) clears target_ and removes the filter.
            // Returning false still lets the Show event reach the control.
            QWidget* control = target_;
            Set(nullptr);
            control->setFocus(Qt::OtherFocusReason);
        }
        return false;
    }

private:
    QPointer<QWidget> target_;
};

} // namespace

void FocusControl(QWidget* control)
{
    if (!control)
        return;
    if (control->isVisible()) {
        // A visible control cancels any pending one, so an earlier hidden control cannot take the
        // focus when it is shown later.
        PendingFocus::Instance().Set(nullptr);
        control->setFocus(Qt::OtherFocusReason);
    } else {
        PendingFocus::Instance().Set(control);
    }
}

void DismissOpenDialogs()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Hidden widgets and the program's own Window instances are skipped.
        if (!widget->isVisible() || qobject_cast<Window*>(widget))
            continue;
        // A message box rejected in code has no clicked button: ShowMessage reads Cancel.
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
        else
            widget->close();
    }
}

bool Confirm(const QString& text)
{
    return ShowMessage(text, 1) == 0;
}

void Refuse(const QString& text, std::initializer_list<QLineEdit*> emptied, QWidget* focus)
{
    // The message box is modal, so the boxes are emptied and the focus moves only after it closes.
    ShowMessage(text);
    for (QLineEdit* box : emptied)
        box->clear();
    FocusControl(focus);
}

} // namespace kv
