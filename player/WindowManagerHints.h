#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPoint>
#include <cstdint>
#include <optional>

class QWidget;

// What the X window managers read of a window beyond Qt's flags, kept true
// for the window's whole life. Qt offers them no way to frame a window with a
// caption and no buttons: it names the functions but not the decorations in
// the Motif hints, and most managers then draw every button. Qt also writes the
// on-top state only while the window is unmapped, where a manager that is
// still forgetting the state of the window's last mapping may drop it; the
// state is asked for again once the window is managed. Qt also places a window
// that loses its frame by the frame it last knew of, which may be stale; an
// unframed window is put back where it was asked for once it is managed.
// Elsewhere than on X (offscreen) there is nothing to do.
class WindowManagerHints : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    enum class Frame { None, Caption };
    struct Wanted {
        Frame frame = Frame::Caption;
        // Kept above all other windows.
        bool staysOnTop = false;
        // Never minimized: a window that belongs to another.
        bool staysRestored = false;
    };

    // A child of the window; from now on every showing of it gets the hints.
    WindowManagerHints(QWidget& window, Wanted wanted);
    ~WindowManagerHints() override;

    void setFrame(Frame frame);
    // Where the frame's top-left corner is on the screen, as the server has
    // it; none when unknown.
    std::optional<QPoint> framePosition() const;
    // The screen position of the unframed window's top-left corner, asked for
    // again until the manager has put it there.
    void keepPlace(QPoint topLeft);
    // No border icon minimizes the window; its own Minimize does, through
    // this, and the window manager is let minimize it until it is restored.
    void minimize();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void writeMotifHints();
    // What the manager may have left otherwise in the window's new mapping.
    void followManager();
    void keepOnTop();
    void putInPlace();
    std::uint32_t atom(const char* name) const;

    QWidget& window_;
    Wanted wanted_;
    bool minimizing_ = false;
    bool checkQueued_ = false;
    std::optional<QPoint> place_;
};
