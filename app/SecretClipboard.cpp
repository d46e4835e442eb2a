#include "SecretClipboard.h"

#include "Toolkit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace kv {
namespace {

std::chrono::milliseconds clearDelay{10000};
QPointer<SecretClipboard> instance;

const char kHintType[] = "x-kde-passwordManagerHint";

} // namespace

SecretClipboard::SecretClipboard(QObject* parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Clear(); });
    // Something else put on the clipboard ends the countdown: nothing of ours is left.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        if (Pending() && !StillOurs())
            Clear();
    });
}

SecretClipboard& SecretClipboard::Instance()
{
    if (!instance) {
        static bool hooked = false;
        instance = new SecretClipboard(qApp);
        if (!hooked) {
            hooked = true;
            // ExitProgram skips Qt's shutdown: the secret must not outlive the program.
            AddExitHook([] {
                if (instance)
                    instance->Clear();
            });
        }
    }
    return *instance;
}

SecretClipboard* SecretClipboard::Existing()
{
    return instance;
}

std::chrono::milliseconds SecretClipboard::ClearDelay()
{
    return clearDelay;
}

void SecretClipboard::SetClearDelay(std::chrono::milliseconds delay)
{
    clearDelay = delay;
}

int SecretClipboard::ClearDelaySeconds()
{
    return int((clearDelay.count() + 999) / 1000);
}

void SecretClipboard::Copy(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    data->setData(QString::fromLatin1(kHintType), QByteArrayLiteral("secret"));
    // Known before the clipboard says it changed.
    placed_ = data;
    text_ = text;
    QGuiApplication::clipboard()->setMimeData(data);
    pending_ = true;
    timer_.start(clearDelay);
    emit Copied();
}

bool SecretClipboard::StillOurs() const
{
    // The clipboard deletes what it held when anything else is put there, here or in
    // another program; the text check covers a platform that keeps the object.
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    return placed_ && now == placed_ && now->text() == text_;
}

void SecretClipboard::Clear()
{
    if (!pending_)
        return;
    // Ended before the clipboard is touched: clearing it reports a change again.
    pending_ = false;
    timer_.stop();
    const bool ours = StillOurs();
    placed_ = nullptr;
    text_.clear();
    if (ours)
        QGuiApplication::clipboard()->clear();
    emit Cleared();
}

bool SecretClipboard::Pending() const
{
    return pending_;
}

} // namespace kv
