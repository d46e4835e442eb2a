#pragma once

// Qt's own dialogs of the import and export (the file dialogs, the password question),
// answered in turn as a person would: each step waits for its kind of dialog to be the
// active modal one.

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

namespace kvtest {

// Answers the dialogs other than the program's message boxes, in turn.
class Dialogs : public QObject
{
public:
    using Step = std::function<bool(QWidget*)>; // true once it has answered the dialog
    Dialogs()
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || steps.empty() || modal == last_)
                return;
            Step step = std::move(steps.front());
            steps.pop_front();
            if (step(modal))
                last_ = modal;
            else
                steps.push_front(std::move(step));
        });
        timer_.start(5);
    }
    std::deque<Step> steps;

private:
    QTimer timer_;
    QPointer<QWidget> last_;
};

// Puts the path into the file dialog's file-name box and clicks its Open (Save) button.
inline Dialogs::Step ChooseFile(const QString& path)
{
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        auto* box =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        auto* buttons = dialog ? dialog->findChild<QDialogButtonBox*>() : nullptr;
        if (!box || !buttons || !dialog->isVisible())
            return false;
        // Pasted whole: typed key by key, each "/" sends the offscreen dialog into the
        // folder typed so far (the real program's dialog is typed into in the e2e test).
        box->setText(path);
        for (QAbstractButton* button : buttons->buttons()) {
            if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
                // Clicked from an event of its own: the dialog's question before it
                // replaces a file waits inside the click, and this timer does not fire
                // again until its handler returns.
                QTimer::singleShot(0, button,
                                   [button] { QTest::mouseClick(button, Qt::LeftButton); });
                return true;
            }
        }
        return false;
    };
}

} // namespace kvtest
