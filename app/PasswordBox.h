#pragma once

#include <QString>

#include <functional>

class QLineEdit;

namespace kv {

// Lets an edit box take a newly generated password: Ctrl+G while it has the focus, and
// "生成随机口令" after a separator at the end of its right-click menu (Qt's own edit menu
// otherwise). The new password replaces the box's text as one edit, so Ctrl+Z brings
// back what was there, and the box stays editable.
void OfferPasswordGenerator(QLineEdit* box, std::function<QString()> generate);

} // namespace kv
