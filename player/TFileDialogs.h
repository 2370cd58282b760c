#pragma once

#include "Prompter.h"

#include <QObject>
#include <QString>

class QWidget;

// The open-file dialog component. It keeps the name last chosen in it and
// suggests it the next time.
class TOpenDialog : public QObject {
    Q_OBJECT

public:
    TOpenDialog(Prompter& prompter, QWidget* owner);

    // Completes a name typed without an extension: the existing file of that
    // name with this extension in any case, else the name with it appended.
    QString DefaultExt() const { return defaultExt_; }
    void setDefaultExt(const QString& extension) { defaultExt_ = extension; }
    QString Filter() const { return filter_; }
    void setFilter(const QString& filter) { filter_ = filter; }
    QString FileName() const { return fileName_; }
    void setFileName(const QString& name) { fileName_ = name; }

    // Shows the dialog; true when the user confirmed a name, which is then in FileName.
    bool Execute();
    // Closes the dialog while Execute shows it, which then returns true with
    // exactly this name; false when it is not shown.
    bool answer(const QString& fileName);

protected:
    TOpenDialog(Prompter& prompter, QWidget* owner, FileDialogKind kind);

private:
    QString withDefaultExt(const QString& name) const;

    Prompter& prompter_;
    QWidget* owner_;
    FileDialogKind kind_;
    QString defaultExt_;
    QString filter_;
    QString fileName_;
    bool answered_ = false;
};

// The save-file dialog component: an open dialog that asks for a name to write.
class TSaveDialog : public TOpenDialog {
    Q_OBJECT

public:
    TSaveDialog(Prompter& prompter, QWidget* owner);
};
