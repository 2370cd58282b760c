#pragma once

#include "Prompter.h"

#include <QObject>
#include <QVariantMap>
#include <optional>

class QEventLoop;
class QWidget;

// The desktop's file dialog through the XDG desktop portal (its FileChooser
// on the session bus), as desktops offer it to programs whatever their
// toolkit. Names travel as the system's bytes both ways.
class PortalFileChooser : public QObject {
    Q_OBJECT

public:
    struct Answer {
        // False when there is no portal to show a dialog (no session bus, no
        // portal, no file chooser in it): ask some other way.
        bool shown = false;
        // The name the user confirmed; nothing when the dialog was cancelled.
        std::optional<QString> fileName;
    };

    // Shows the dialog and waits for the user with the event loop running,
    // while `parent`'s window takes no input, as a modal dialog does.
    Answer ask(QWidget* parent, const FileRequest& request);
    // Closes the dialog shown now, and ask() returns `fileName` as chosen;
    // false when none is shown.
    bool answer(const QString& fileName);

private slots:
    void takeResponse(uint response, const QVariantMap& results);

private:
    QEventLoop* waiting_ = nullptr;
    QString requestPath_;
    std::optional<QString> answeredFromOutside_;
    std::optional<uint> response_;
    QVariantMap results_;
};
