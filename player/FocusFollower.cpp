#include "FocusFollower.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

FocusFollower::FocusFollower(QWidget& window)
    : QObject(&window)
    , window_(window) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        qGuiApp->installNativeEventFilter(this);
}

FocusFollower::~FocusFollower() {
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool FocusFollower::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_FOCUS_IN)
        return false;
    const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
    // As Qt does, a focus that only follows the pointer does not count.
    if (focus->event != window_.internalWinId() || focus->detail == XCB_NOTIFY_DETAIL_POINTER)
        return false;
    // After Qt's own handling of the event, whichever comes first.
    QMetaObject::invokeMethod(this, &FocusFollower::catchUp, Qt::QueuedConnection);
    return false;
}

// Only where the toolkit's window has the focus and the widgets missed it;
// a first activation reaches them the usual way.
void FocusFollower::catchUp() {
    if (QGuiApplication::focusWindow() == window_.windowHandle() &&
        QApplication::activeWindow() != &window_)
        QApplication::setActiveWindow(&window_);
}
