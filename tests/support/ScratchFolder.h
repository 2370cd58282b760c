#pragma once

#include <QString>
#include <QTemporaryDir>

// A temporary folder that is removed with all it holds when it goes, files
// whose names are no UTF-8 too: QTemporaryDir removes by decoded names, so it
// leaves such a file behind, and its folder with it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};
