#pragma once

#include "PortalFileChooser.h"
#include "Prompter.h"

#include <QFileDialog>
#include <QPointer>

// Shows the real boxes: QMessageBox, and the desktop's own file dialog: the
// one its XDG desktop portal shows where it has one, else QFileDialog, which
// is the dialog of Qt's platform theme where that offers one and Qt's
// built-in dialog elsewhere. No box grows past the screen, and no dialog keeps a
// history between runs of the program.
class QtPrompter : public Prompter {
public:
    QtPrompter();
    MessageAnswer showMessage(QWidget* parent, const MessageRequest& request) override;
    std::optional<QString> askFileName(QWidget* parent, const FileRequest& request) override;
    bool answerFileDialog(const QString& fileName) override;

private:
    PortalFileChooser portal_;
    // Qt's dialog while it is shown, and the name it was answered with.
    QPointer<QFileDialog> shownDialog_;
    std::optional<QString> answeredFromOutside_;
};
