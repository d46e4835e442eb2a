#pragma once

// Timing marks for finding where a start or a login spends its time, written only when the
// environment names a file (KEYVORA_TRACE=path): one line a mark, its label and the
// monotonic clock in milliseconds (the clock other processes read as well, so a benchmark
// can set the marks against its own). Without the variable a mark costs one test of a
// flag; nothing is written and nothing watched.

class QWidget;

namespace kv {

void TraceMark(const char* label);
// Marks each paint of the widget with the label, while tracing.
void TracePaints(QWidget* widget, const char* label);

} // namespace kv
