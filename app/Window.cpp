/*
 * Builds fixed-size top-level windows from an outer size: the client area is that size less the
 * frame, and the window is centred on the primary screen's free area. A window is on the toolkit's
 * live list for its whole lifetime. A close first consults OnCanBeClosed and then hands the window
 * to deferred destruction.
 */
#include "Window.h"

#include "Keys.h"
#include "NativeTitle.h"
#include "Toolkit.h"
#include "WindowRegistry.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

namespace kv {

QSize ClientSizeForOuter(const QSize& outer)
{
    // For example, an outer size of 400x300 gives a client area of 394x272 (400-2*3, 300-25-3).
    return QSize(outer.width() - 2 * kFrameSide, outer.height() - kFrameTop - kFrameSide);
}

Window::Window(const QSize& outerSize, const QString& title)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(title);
    setFixedSize(ClientSizeForOuter(outerSize));
    // The toolkit decides when the program ends, not Qt's last-window rule.
    setAttribute(Qt::WA_QuitOnClose, false);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(outerSize.width() / 2, outerSize.height() / 2));
    }
    InstallWindowKeys();
    RegisterAliveWindow(this);
}

Window::~Window()
{
    UnregisterAliveWindow(this);
}

void Window::CloseRequest()
{
    close();
}

void Window::closeEvent(QCloseEvent* event)
{
    // Once the window is marked, the close is accepted without raising the can-be-closed event
    // again.
    if (marked_) {
        event->accept();
        return;
    }
    const std::optional<bool> verdict = OnCanBeClosed();
    if (verdict.has_value() && !*verdict) {
        event->ignore();
        return;
    }
    event->accept();
    DestroyWindowDeferred(this);
}

void Window::showEvent(QShowEvent* event)
{
    // The native window exists by now and is not mapped yet.
    if (windowTitle().isEmpty())
        ClearNativeTitle(this);
    QWidget::showEvent(event);
}

} // namespace kv
