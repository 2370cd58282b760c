#pragma once

#include "Prompter.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <variant>
#include <vector>

// Answers message boxes and file dialogs from a script and records what was
// shown, so that tests need no person. Once its script is used up it closes
// every message with its close box and cancels every dialog, so that no loop
// of the program can wait for a person. Like a modal box, each delivers the
// events posted before it.
class ScriptedPrompter : public Prompter {
public:
    using Shown = std::variant<MessageRequest, FileRequest>;

    void answerMessage(MessageAnswer answer) { messageAnswers_.push_back(answer); }
    // `whileShown` runs while the dialog is up, to look at the program then.
    void answerFile(std::optional<QString> name, std::function<void()> whileShown = {});
    void reset();

    const std::vector<Shown>& shown() const { return shown_; }
    std::vector<MessageRequest> messages() const;
    // One line per box or dialog, for readable comparisons.
    QStringList log() const;
    int unusedAnswers() const {
        return static_cast<int>(messageAnswers_.size() + fileAnswers_.size());
    }

    MessageAnswer showMessage(QWidget* parent, const MessageRequest& request) override;
    std::optional<QString> askFileName(QWidget* parent, const FileRequest& request) override;
    // Only while a dialog's `whileShown` runs.
    bool answerFileDialog(const QString& fileName) override;

private:
    struct FileAnswer {
        std::optional<QString> name;
        std::function<void()> whileShown;
    };

    std::deque<MessageAnswer> messageAnswers_;
    std::deque<FileAnswer> fileAnswers_;
    std::vector<Shown> shown_;
    bool dialogShown_ = false;
    std::optional<QString> answeredFromOutside_;
};

QString describe(const ScriptedPrompter::Shown& shown);
