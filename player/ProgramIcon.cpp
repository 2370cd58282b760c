#include "ProgramIcon.h"

#include <QDir>

QIcon programIcon() {
    QIcon icon;
    const QDir icons(QStringLiteral(":/icons"), QStringLiteral("brimtone-*.png"));
    // Each file's own size is read from it.
    for (const QString& name : icons.entryList())
        icon.addFile(icons.filePath(name));
    return icon;
}
