#include "TFileDialogs.h"

#include "SystemFileName.h"

#include <QFileInfo>
#include <QStringList>
#include <QWidget>
#include <sys/stat.h>
#include <utility>

namespace {

// Every spelling of `word` in upper and lower case letters: as given, in lower
// case, then the other mixes.
QStringList caseVariants(const QString& word) {
    QStringList variants{word, word.toLower()};
    const qsizetype letters = word.size();
    for (quint32 mix = 0; mix < (quint32{1} << letters); ++mix) {
        QString variant = word;
        for (qsizetype i = 0; i < letters; ++i)
            variant[i] = (mix >> i) & 1 ? variant[i].toUpper() : variant[i].toLower();
        if (!variants.contains(variant))
            variants << variant;
    }
    return variants;
}

} // namespace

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
    // A name from elsewhere names its file already.
    fileName_ = std::exchange(answered_, false) ? *chosen : withDefaultExt(*chosen);
    return true;
}

bool TOpenDialog::answer(const QString& fileName) {
    answered_ = prompter_.answerFileDialog(fileName);
    return answered_;
}

// A dot anywhere in the name counts as an extension, as the file dialog's own
// default suffix does it: "notes." stays as typed. The rule was made for file
// systems that ignore case; on one that does not, the user who types "t3"
// beside "t3.wav" means that file, so an existing file with the extension in
// any case is taken: the extension as given first, then in lower case, then
// any other mix. Only when there is none is the extension added as given.
QString TOpenDialog::withDefaultExt(const QString& name) const {
    if (defaultExt_.isEmpty() || QFileInfo(name).fileName().contains('.'))
        return name;
    for (const QString& extension : caseVariants(defaultExt_)) {
        const QString candidate = name + '.' + extension;
        struct stat status;
        if (::stat(fileNameToSystem(candidate).constData(), &status) == 0 &&
            !S_ISDIR(status.st_mode))
            return candidate;
    }
    return name + '.' + defaultExt_;
}

TSaveDialog::TSaveDialog(Prompter& prompter, QWidget* owner)
    : TOpenDialog(prompter, owner, FileDialogKind::Save) {}
