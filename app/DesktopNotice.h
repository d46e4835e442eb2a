#pragma once

#include <QString>

namespace kv {

// Tells the person something through the desktop's notification service (Notify of
// org.freedesktop.Notifications on the session bus) when there is one; nothing otherwise.
// Never waits for an answer.
void NotifyDesktop(const QString& summary);

} // namespace kv
