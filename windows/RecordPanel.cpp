/*
 * Builds the main window's add and change panels and moves text between their boxes and a Record.
 * Make places an OverlayPanel at a fixed spot, adds a label and a box for each entry of
 * kRecordFields at the row tops in kRowTops, and hands the boxes to the panel. Typed and Show go
 * through each field's member pointer, so boxes[f] always matches kRecordFields[f].
 */
#include "RecordPanel.h"

#include "app/Controls.h"
#include "app/OverlayPanel.h"
#include "app/PasswordBox.h"
#include "store/PasswordGenerator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace kv {
namespace {

// The top of each field's row in the panel.
constexpr std::array<int, kRecordFieldCount> kRowTops{57, 96, 136};

} // namespace

RecordPanel RecordPanel::Make(QWidget* window, const Names& names)
{
    RecordPanel made;
    made.panel = new OverlayPanel(window, names.panel, QRect(35, 19, 304, 184));
    made.heading = MakeLabel(made.panel, names.heading, QRect(48, 15, 208, 24), names.headingText);
    // Each control name is this prefix, then the field's part, then the control's kind. The result
    // is converted to UTF-8 because the helpers take const char*.
    const QString prefix = QStringLiteral("主界面_") + QString::fromUtf8(names.verb);
    QList<QLineEdit*> boxes;
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
        const RecordField& field = kRecordFields[f];
        const int top = kRowTops[f];
        MakeLabel(made.panel,
                  (prefix + QString::fromUtf8(field.label) + QStringLiteral("透明标签"))
                      .toUtf8()
                      .constData(),
                  QRect(8, top, 45, 25), QString::fromUtf8(field.column));
        // A maximum length of 0 and no masking give a one-line box with no limit and readable
        // text.
        made.boxes[f] = MakeEditBox(
            made.panel,
            (prefix + QString::fromUtf8(field.box) + QStringLiteral("编辑框")).toUtf8().constData(),
            QRect(58, top, 152, 24), 0, false);
        // A secret's box offers a new random password (Ctrl+G, and its right-click menu).
        if (field.secret)
            OfferPasswordGenerator(made.boxes[f], [] { return GeneratePassword(); });
        boxes << made.boxes[f];
    }
    made.confirm = MakeButton(made.panel, names.confirm, QRect(229, 61, 50, 40), names.confirmText);
    made.exit = MakeButton(made.panel, names.exit, QRect(229, 116, 50, 40), QStringLiteral("退出"));
    made.panel->SetBoxes(boxes);
    return made;
}

Record RecordPanel::Typed(const QString& id) const
{
    Record typed;
    typed.id = id;
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        typed.*kRecordFields[f].text = boxes[f]->text();
    return typed;
}

void RecordPanel::Show(const Record& record) const
{
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        boxes[f]->setText(record.*kRecordFields[f].text);
}

} // namespace kv
