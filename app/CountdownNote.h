#pragma once

#include <QLabel>
#include <QTimer>

namespace kv {

// A one-line note that counts seconds down while it shows: its text is a pattern whose
// "%1" becomes the seconds left, one less each second, never below 1. Its one timer runs
// only while the note shows.
class CountdownNote : public QLabel
{
    Q_OBJECT
public:
    CountdownNote(QWidget* parent, const char* name, int height);

    // Shows the note with the seconds given and starts counting from there.
    void Start(const QString& pattern, int seconds);
    int SecondsLeft() const { return seconds_; }
    bool Counting() const { return timer_.isActive(); }

    // Hiding the note, by whatever way, stops its timer.
    void setVisible(bool visible) override;

private:
    void Tick();

    QTimer timer_;
    QString pattern_;
    int seconds_ = 0;
};

} // namespace kv
