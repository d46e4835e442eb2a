/*
 * Hooks a generator to an edit box by two routes, a Ctrl+G shortcut bound to the box alone and an
 * item added to a freshly built standard context menu on each right-click; both end in FillIn,
 * which skips a box that is disabled or read-only.
 */
#include "PasswordBox.h"

#include <QLineEdit>
#include <QMenu>
#include <QShortcut>

namespace kv {
namespace {

void FillIn(QLineEdit* box, const std::function<QString()>& generate)
{
    if (!box->isEnabled() || box->isReadOnly())
        return;
    // Selecting everything first makes insert replace the whole text in one undoable step.
    box->selectAll();
    box->insert(generate());
    box->setFocus(Qt::OtherFocusReason);
}

} // namespace

void OfferPasswordGenerator(QLineEdit* box, std::function<QString()> generate)
{
    auto* key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), box, nullptr, nullptr,
                              Qt::WidgetShortcut);
    QObject::connect(key, &QShortcut::activated, box, [box, generate] { FillIn(box, generate); });

    box->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        box, &QWidget::customContextMenuRequested, box, [box, generate](const QPoint& at) {
            QMenu* menu = box->createStandardContextMenu();
            // A new menu is built per request, so it is deleted once closed.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->addSeparator();
            QAction* item = menu->addAction(QStringLiteral("生成随机口令"), box,
                                            [box, generate] { FillIn(box, generate); });
            item->setObjectName(QStringLiteral("生成随机口令"));
            // Its key shown, as the standard items show theirs; it acts only in the menu.
            item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
            item->setShortcutContext(Qt::WidgetShortcut);
            item->setEnabled(box->isEnabled() && !box->isReadOnly());
            menu->popup(box->mapToGlobal(at));
        });
}

} // namespace kv
