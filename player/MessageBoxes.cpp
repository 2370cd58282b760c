#include "MessageBoxes.h"

#include "CopySoundFile.h"
#include "EMCIDeviceError.h"

#include <QGuiApplication>

MessageAnswer ShowWarning(Prompter& prompter, QWidget* parent, const QString& text,
                          const QString& detail) {
    return prompter.showMessage(parent, {MessageKind::Warning, "Warning", text, detail});
}

MessageAnswer ShowInformation(Prompter& prompter, QWidget* parent, const QString& text) {
    return prompter.showMessage(parent, {MessageKind::Information, "Information", text, {}});
}

namespace {

// Why, where the error carries a reason beside its text.
QString reasonOf(const std::exception& error) {
    if (const auto* deviceError = dynamic_cast<const EMCIDeviceError*>(&error))
        return QString::fromStdString(deviceError->reason());
    if (const auto* streamError = dynamic_cast<const EStreamError*>(&error))
        return QString::fromStdString(streamError->reason());
    return {};
}

} // namespace

void ShowException(Prompter& prompter, QWidget* parent, const std::exception& error) {
    prompter.showMessage(parent, {MessageKind::Error, QGuiApplication::applicationDisplayName(),
                                  QString::fromUtf8(error.what()) + '.', reasonOf(error)});
}
