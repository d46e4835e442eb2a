#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

class QMimeData;

namespace kv {

// The one place a secret goes onto the clipboard. The text is marked for clipboard
// managers as secret ("x-kde-passwordManagerHint"), and taken off again after a delay,
// when asked, and when the program ends through ExitProgram; each time only while the
// clipboard still holds exactly what was put there.
class SecretClipboard : public QObject
{
    Q_OBJECT
public:
    // The program's one instance, made on first use (it registers the exit hook).
    static SecretClipboard& Instance();
    // The instance when one was made, or nullptr: for clearing without making one.
    static SecretClipboard* Existing();

    // How long a copied secret stays; 10 seconds unless a test shortens it.
    static std::chrono::milliseconds ClearDelay();
    static void SetClearDelay(std::chrono::milliseconds delay);
    // The delay in whole seconds, rounded up, as the note tells it.
    static int ClearDelaySeconds();

    // Puts the text on the clipboard and starts the countdown anew.
    void Copy(const QString& text);
    // Takes the secret off now if the clipboard still holds it; ends the countdown.
    void Clear();
    // True from a copy until the countdown ends or the secret is cleared.
    bool Pending() const;

signals:
    void Copied();
    void Cleared();

private:
    explicit SecretClipboard(QObject* parent);
    bool StillOurs() const;

    QTimer timer_;
    bool pending_ = false;
    QPointer<QMimeData> placed_;
    QString text_;
};

} // namespace kv
