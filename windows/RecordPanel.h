#pragma once

// The main window's add and change panels: a heading, one labelled box for each field of a
// record, a confirm and an exit button, over the list. Both share their layout; the boxes
// follow kRecordFields.

#include "store/Record.h"

#include <QString>

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kv {

class OverlayPanel;

struct RecordPanel
{
    // The names of one panel's controls. Each field's box and label are named from the
    // part before their kind: 主界面_<verb><field.box>编辑框, 主界面_<verb><field.label>透明标签.
    struct Names
    {
        const char* panel;
        const char* heading;
        QString headingText;
        const char* verb; // 添加 or 修改
        const char* confirm;
        QString confirmText;
        const char* exit;
    };

    // Made on the window, hidden. Each box is one line, with no limit and plain text, so
    // the account password is readable; a secret field's box offers a generated password.
    static RecordPanel Make(QWidget* window, const Names& names);

    // The texts typed, as a record with the ID given.
    Record Typed(const QString& id = QString()) const;
    // Puts the record's texts in the boxes.
    void Show(const Record& record) const;
    // The box that takes the focus when the panel refuses what was typed.
    QLineEdit* FirstBox() const { return boxes[0]; }

    OverlayPanel* panel = nullptr;
    QLabel* heading = nullptr;
    std::array<QLineEdit*, kRecordFieldCount> boxes{};
    QPushButton* confirm = nullptr;
    QPushButton* exit = nullptr;
};

} // namespace kv
