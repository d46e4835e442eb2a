/*
 * Translates key events into integer key codes and a modifier sum for handlers, and routes Esc.
 * One application-wide filter, installed once, turns an unmodified Esc in a program Window into a
 * close request, unless the focused control is marked to take Esc or a shown, enabled control is
 * marked to take it first, in which case a fresh Esc press is sent to that control. Per-control
 * filters run a handler before the control sees a key and may swallow it. The marks are dynamic
 * properties that the filters read on each press.
 */
#include "Keys.h"

#include "Window.h"
#include "WindowRegistry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace kv {

int VirtualKeyCode(const QKeyEvent& event)
{
    const int key = event.key();
    // Letters and digits map to their upper-case ASCII character, so Qt::Key_C gives 'C' whatever
    // the case typed.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 'A' + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return '0' + (key - Qt::Key_0);
    // Function keys run consecutively from 112: F1 gives 112, F5 gives 116, F24 gives 135.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 112 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return kKeyEnter;
    case Qt::Key_Space:
        return kKeySpace;
    case Qt::Key_Escape:
        return kKeyEscape;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    default:
        // Any other key whose Qt code is below 0x80 passes through unchanged; every other key
        // gives 0.
        return key < 0x80 ? key : 0;
    }
}

int ModifierState(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers mods = event.modifiers();
    // The flags add up: Ctrl+Shift gives 1 + 2 = 3, and a Meta modifier alone gives 0.
    return (mods & Qt::ControlModifier ? kModCtrl : 0) |
           (mods & Qt::ShiftModifier ? kModShift : 0) | (mods & Qt::AltModifier ? kModAlt : 0);
}

namespace {

bool WithoutModifiers(const QKeyEvent& event)
{
    // The keypad flag is ignored so that an Esc reported with it still counts as unmodified.
    return (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

const char kTakesEscape[] = "kvTakesEscape";
const char kTakesEscapeFirst[] = "kvTakesEscapeFirst";

// The control of the window that takes Esc before the window does, when one shows.
QWidget* EscapeTaker(QWidget* window)
{
    // findChildren searches the whole tree under the window, so the first marked control in its
    // order wins when several qualify.
    const QList<QWidget*> children = window->findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (child->property(kTakesEscapeFirst).toBool() && child->isVisible() && child->isEnabled())
            return child;
    }
    return nullptr;
}

// Esc without modifiers, in any control of a program window, is the window's close
// request; the key goes no further.
class WindowKeys : public QObject
{
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || !WithoutModifiers(*key))
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        // Act once, for the widget the key went to first.
        if (QApplication::focusWidget() && widget != QApplication::focusWidget())
            return false;
        // A control that takes Esc itself gets it while it has the focus.
        if (widget->property(kTakesEscape).toBool())
            return false;
        // Only windows of the program's Window class close on Esc; in any other top-level widget
        // the key goes on as usual.
        if (auto* window = qobject_cast<Window*>(widget->window())) {
            if (QWidget* taker = EscapeTaker(window)) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                // The new press is delivered synchronously to the taker, and the original press is
                // consumed so the focused control never sees it.
                QApplication::sendEvent(taker, &escape);
                return true;
            }
            // Without a taker the window's close request runs and the key is consumed.
            window->CloseRequest();
            return true;
        }
        return false;
    }
};

// Runs a control's key-pressed handler before the control sees the key.
class KeyHandlerFilter : public QObject
{
public:
    KeyHandlerFilter(QWidget* control, KeyHandler handler)
        : QObject(control), handler_(std::move(handler))
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab and Shift+Tab belong to the window's focus order.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier)
            return false;
        // The handler may destroy the control and with it this filter, its child; the guard tells
        // whether this object still exists once the handler returns, and if not the key is let
        // through.
        QPointer<QObject> self(this);
        const KeyVerdict verdict = handler_(VirtualKeyCode(*key), ModifierState(*key));
        // Only a Swallow verdict from a still-living filter stops the key; a handler that returns
        // LetThrough leaves the control to handle it.
        return self && verdict == KeyVerdict::Swallow;
    }

private:
    KeyHandler handler_;
};

} // namespace

void InstallWindowKeys()
{
    static WindowKeys* keys = nullptr;
    // Installs once per process, and only once a QApplication exists; an earlier call does nothing
    // and may be repeated later.
    if (!keys && qApp) {
        keys = new WindowKeys;
        // Parented to the application so it is deleted with it.
        keys->setParent(qApp);
        qApp->installEventFilter(keys);
    }
}

void LetControlTakeEscape(QWidget* control)
{
    control->setProperty(kTakesEscape, true);
}

void LetControlTakeEscapeFirst(QWidget* control)
{
    control->setProperty(kTakesEscapeFirst, true);
}

void SetKeyHandler(QWidget* control, KeyHandler handler)
{
    // Each call adds another filter parented to the control, so several handlers may run; Qt
    // activates the filter installed last first.
    control->installEventFilter(new KeyHandlerFilter(control, std::move(handler)));
}

} // namespace kv
