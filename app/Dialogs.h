#pragma once

#include <QString>

#include <initializer_list>
#include <optional>

class QLineEdit;
class QWidget;

namespace kv {

inline constexpr char kMessageCaption[] = "信息：";
inline constexpr char kErrorCaption[] = "错误";

// The program's message box: caption "信息：", no icon, no owner, modal to the whole
// program. Button set 0: OK; 1: OK and Cancel. Returns 0 for OK, 1 for Cancel, Esc or
// the close box.
int ShowMessage(const QString& text, int buttonSet = 0);

// A confirmation (OK and Cancel): true only on OK.
bool Confirm(const QString& text);

// Refuses an input: shows the message, empties the boxes in order, moves the focus.
void Refuse(const QString& text, std::initializer_list<QLineEdit*> emptied, QWidget* focus);

// The text of the error box for a code and a message (either may be absent).
QString ErrorBoxText(std::optional<int> code, const QString& message);
// Shows the error box (caption "错误", error icon, OK), then ends the process with -1.
[[noreturn]] void ErrorBox(std::optional<int> code, const QString& message);

// Answers every open message box and dialog as Cancel (closing it ends its nested loop
// once the running handler returns) and closes open menus and other small windows. The
// program's own windows stay.
void DismissOpenDialogs();

// Moves the keyboard focus to the control. A hidden control gets it when it is shown.
void FocusControl(QWidget* control);

} // namespace kv
