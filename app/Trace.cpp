/*
 * Writes timing marks to the file named by KEYVORA_TRACE, opened in append mode on first use, and
 * can hook a widget so that each of its paint events writes a mark.
 */
#include "Trace.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kv {
namespace {

std::FILE* TraceFile()
{
    // The static is initialised only once, so a variable set after the first mark is never seen.
    static std::FILE* file = [] {
        const char* path = std::getenv("KEYVORA_TRACE");
        return path && *path ? std::fopen(path, "ae") : nullptr;
    }();
    return file;
}

class PaintMarks : public QObject
{
public:
    PaintMarks(QObject* parent, const char* label) : QObject(parent), label_(label) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            TraceMark(label_);
        return QObject::eventFilter(watched, event);
    }

private:
    const char* label_;
};

} // namespace

void TraceMark(const char* label)
{
    std::FILE* file = TraceFile();
    if (!file)
        return;
    const double now = std::chrono::duration<double, std::milli>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    std::fprintf(file, "%s %.3f\n", label, now);
    // Each mark is flushed so its line survives an abrupt end of the process.
    std::fflush(file);
}

void TracePaints(QWidget* widget, const char* label)
{
    if (TraceFile())
        widget->installEventFilter(new PaintMarks(widget, label));
}

} // namespace kv
