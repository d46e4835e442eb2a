#pragma once

class QAbstractItemView;
class QMenu;

namespace kv {

// Pops the menu up when the list is right-clicked (over a row or not), just right of
// and below the pointer. A disabled list offers none.
void PopUpOnRightClick(QAbstractItemView* list, QMenu* menu);

} // namespace kv
