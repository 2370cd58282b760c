#include "QtPrompter.h"

#include "ScreenCentre.h"
#include "SystemFileName.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <unistd.h>
#include <utility>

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

// A box's texts are wrapped at blanks; a longer word, such as a path, loses
// its middle to fit half the screen's width, and a text of many words as
// many lines' worth, so that the box and its OK button stay on the screen.
constexpr int linesAtMost = 6;

QString fitted(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines = text.split('\n');
    for (QString& line : lines) {
        QStringList words = line.split(' ');
        for (QString& word : words)
            if (metrics.horizontalAdvance(word) > width)
                word = metrics.elidedText(word, Qt::ElideMiddle, width);
        line = metrics.elidedText(words.join(' '), Qt::ElideMiddle, width * linesAtMost);
    }
    return lines.join('\n');
}

// A name the folder's file system cannot hold.
bool tooLongForItsFolder(const QString& path) {
    const QFileInfo file(path);
    if (file.exists())
        return false;
    const long longest =
        ::pathconf(fileNameToSystem(file.absolutePath()).constData(), _PC_NAME_MAX);
    return longest > 0 && fileNameToSystem(file.fileName()).size() > longest;
}

// Qt's built-in dialog stays open without a word when a new name is longer
// than its folder's file system allows. The name is taken instead, so that
// opening or creating the file says what is wrong with it.
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1 && tooLongForItsFolder(chosen.constFirst()))
            QDialog::accept();
        else
            QFileDialog::accept();
    }
};

// Qt puts a box over the middle of its parent, which for the strip is near the
// screen's top-left corner, partly off the screen and over the strip; some
// window managers keep it there. The box comes up in the middle of the
// strip's screen instead, once it knows its size.
class MessageBox : public QMessageBox {
public:
    MessageBox(Icon icon, const QString& caption, QWidget* parent, const QScreen& screen)
        : QMessageBox(icon, caption, {}, NoButton, parent)
        , screen_(screen) {}

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        centreOnScreen(*this, screen_);
    }

private:
    const QScreen& screen_;
};

} // namespace

// Qt's own file dialog keeps its history (the last folder, the names typed,
// its layout) in the toolkit's settings file, as other parts of Qt may keep
// theirs. This program keeps nothing between runs: those files are looked
// for, and would be written, in a folder that cannot exist.
QtPrompter::QtPrompter() {
    const QString nowhere = QStringLiteral("/dev/null");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, nowhere);
}

MessageAnswer QtPrompter::showMessage(QWidget* parent, const MessageRequest& request) {
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    MessageBox box(iconOf(request.kind), request.caption, parent, *screen);
    const QFontMetrics metrics(box.font());
    const int width = screen->availableGeometry().width() / 2;
    box.setText(fitted(request.text, metrics, width));
    box.setInformativeText(fitted(request.detail, metrics, width));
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
    const PortalFileChooser::Answer fromPortal = portal_.ask(parent, request);
    if (fromPortal.shown)
        return fromPortal.fileName;
    FileDialog dialog(parent);
    dialog.setWindowTitle(captionOf(request.kind));
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(request.kind == FileDialogKind::Save ? QFileDialog::AcceptSave
                                                              : QFileDialog::AcceptOpen);
    // A typed name is taken whether or not such a file exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(request.filter);
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    shownDialog_ = &dialog;
    const int result = dialog.exec();
    shownDialog_ = nullptr;
    if (answeredFromOutside_)
        return std::exchange(answeredFromOutside_, std::nullopt);
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

bool QtPrompter::answerFileDialog(const QString& fileName) {
    if (portal_.answer(fileName))
        return true;
    if (!shownDialog_)
        return false;
    answeredFromOutside_ = fileName;
    // As a dialog, not as the file dialog, which would check its own selection.
    static_cast<QDialog*>(shownDialog_.data())->done(QDialog::Accepted);
    return true;
}
