#include "QtPrompter.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox::Icon iconOf(MessageKind kind) {
    switch (kind) {
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Information:
        return QMessageBox::Information;
    case MessageKind::Error:
        break;
    }
    return QMessageBox::Critical;
}

} // namespace

MessageAnswer QtPrompter::showMessage(QWidget* parent, const MessageRequest& request) {
    QMessageBox box(iconOf(request.kind), request.caption, request.text, QMessageBox::NoButton,
                    parent);
    box.setInformativeText(request.detail);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    // With OK as its only button the box would treat Escape and its close box
    // as OK. A hidden Cancel button takes them instead, so they can be told apart.
    QPushButton* dismiss = box.addButton(QMessageBox::Cancel);
    dismiss->hide();
    box.setEscapeButton(dismiss);
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok ? MessageAnswer::Ok : MessageAnswer::Closed;
}

std::optional<QString> QtPrompter::askFileName(QWidget* parent, const FileRequest& request) {
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(request.kind == FileDialogKind::Save ? QFileDialog::AcceptSave
                                                              : QFileDialog::AcceptOpen);
    // A typed name is taken whether or not such a file exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.filter);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
