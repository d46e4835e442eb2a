#pragma once

class QWidget;

namespace kv {

// Gives a shown top-level window an empty title on the X server. Qt puts the
// application's name in place of an empty title there; a window whose title is empty
// must show nothing in its title bar. Does nothing on other platforms.
void ClearNativeTitle(QWidget* window);

} // namespace kv
