#pragma once

// Work put off until a window has been painted once: what the first screen does not need
// waits until the person sees the window.

#include <functional>

class QWidget;

namespace kv {

// Runs `then` once, from the event loop, after the widget's first paint.
void AfterFirstPaint(QWidget* widget, std::function<void()> then);

} // namespace kv
