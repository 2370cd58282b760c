#pragma once

#include "Prompter.h"

// Shows the real boxes: QMessageBox and Qt's own QFileDialog (not the
// desktop's, so that it behaves the same everywhere and can be driven under a
// bare X server).
class QtPrompter : public Prompter {
public:
    MessageAnswer showMessage(QWidget* parent, const MessageRequest& request) override;
    std::optional<QString> askFileName(QWidget* parent, const FileRequest& request) override;
};
