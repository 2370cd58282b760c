#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;

// Tells Qt's widgets that their window is the active one whenever the X
// server gives it the keyboard focus. Qt makes a window anew when its frame
// changes: the toolkit's window keeps the focus it had while the widgets let
// go of it, and no later change of focus reaches them, so the window would
// take keys with no widget in it showing the focus.
class FocusFollower : public QObject, public QAbstractNativeEventFilter {
public:
    explicit FocusFollower(QWidget& window);
    ~FocusFollower() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void catchUp();

    QWidget& window_;
};
