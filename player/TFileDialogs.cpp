#include "TFileDialogs.h"

#include <QFileInfo>
#include <QWidget>

TOpenDialog::TOpenDialog(Prompter& prompter, QWidget* owner)
    : TOpenDialog(prompter, owner, FileDialogKind::Open) {}

TOpenDialog::TOpenDialog(Prompter& prompter, QWidget* owner, FileDialogKind kind)
    : QObject(owner)
    , prompter_(prompter)
    , owner_(owner)
    , kind_(kind) {}

bool TOpenDialog::Execute() {
    const std::optional<QString> chosen =
        prompter_.askFileName(owner_, {kind_, filter_, fileName_});
    if (!chosen)
        return false;
    fileName_ = withDefaultExt(*chosen);
    return true;
}

// A dot anywhere in the name counts as an extension, as the file dialog's own
// default suffix does it: "notes." stays as typed.
QString TOpenDialog::withDefaultExt(const QString& name) const {
    if (defaultExt_.isEmpty() || QFileInfo(name).fileName().contains('.'))
        return name;
    return name + '.' + defaultExt_;
}

TSaveDialog::TSaveDialog(Prompter& prompter, QWidget* owner)
    : TOpenDialog(prompter, owner, FileDialogKind::Save) {}
