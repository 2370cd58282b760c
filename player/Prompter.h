#pragma once

#include <QString>
#include <optional>

class QWidget;

// The kinds of message box the program shows; each has its own icon and caption.
enum class MessageKind { Warning, Information, Error };

// How the user dismissed a message box: with its OK button, or any other way
// (its close box, Escape).
enum class MessageAnswer { Ok, Closed };

struct MessageRequest {
    MessageKind kind = MessageKind::Information;
    QString caption;
    QString text;
    // Shown under the text in a smaller font; may be empty.
    QString detail;

    bool operator==(const MessageRequest&) const = default;
};

enum class FileDialogKind { Open, Save };

// The caption of each kind of file dialog, whichever dialog shows it: the
// desktop's dialogs have none of their own.
inline QString captionOf(FileDialogKind kind) {
    return kind == FileDialogKind::Save ? QStringLiteral("Save As") : QStringLiteral("Open");
}

struct FileRequest {
    FileDialogKind kind = FileDialogKind::Open;
    // In Qt's notation: "Description (*.ext1 *.ext2)".
    QString filter;
    // The name suggested in the dialog's file-name field; may be empty.
    QString fileName;

    bool operator==(const FileRequest&) const = default;
};

// Every modal conversation with the user goes through here, so that tests can
// answer it without a person while the program shows the real boxes.
class Prompter {
public:
    virtual ~Prompter() = default;

    // A modal box with a single OK button.
    virtual MessageAnswer showMessage(QWidget* parent, const MessageRequest& request) = 0;
    // A modal file dialog; the name the user confirmed, or nothing when the
    // dialog was cancelled.
    virtual std::optional<QString> askFileName(QWidget* parent, const FileRequest& request) = 0;
    // Closes the file dialog shown now as if its user had confirmed
    // `fileName`, which its askFileName returns; false when none is shown.
    virtual bool answerFileDialog(const QString& fileName) = 0;
};
