#pragma once

#include "EarlyPlay.h"
#include "ScratchFolder.h"
#include "ScriptedPrompter.h"
#include "brimtone.h"

#include <QObject>
#include <QStringList>
#include <memory>

class TBitBtn;
class TForm2;

// A player window made for one test case, with sound files in a folder of
// its own to give it, and its About window made when first asked for, as at
// start-up.
class StripFixture : public QObject {
    Q_OBJECT

public:
    explicit StripFixture(ScriptedPrompter& prompter);
    ~StripFixture() override;

    // Writes the sounds: "long.wav", "second.wav", "a file with blanks.wav"
    // and "upper.WAV" of 30 seconds, "short.wav" of one, and "text.wav",
    // which is no wave file. Empty when all went well.
    QString writeSounds();
    // The name of a sound of the folder that is Latin-1, not UTF-8.
    static QString latin1Name();
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Creates the window with these files of the folder on its command line
    // (FormCreate runs), then shows it; `early` is a play of the first file
    // started before, as the launcher starts it.
    bool start(const QStringList& names, std::unique_ptr<EarlyPlay> early = nullptr);
    void reset();
    // Scripts the prompter: "cancel" and "file:NAME" answer a file dialog,
    // "ok" and "close" a message box. Each dialog notes the look meanwhile.
    void script(const QStringList& answers);
    // A user's next click comes only after the notifications posted so far.
    void click(TBitBtn* button);

    TForm1* form() const { return form_.get(); }
    // Null until About... was first chosen.
    TForm2* about() const;
    int successfulEnds() const { return successfulEnds_; }
    // "LOOK, shown" or "LOOK, not shown" for each file dialog shown so far.
    const QStringList& looksWhileAsked() const { return looksWhileAsked_; }

private:
    ScriptedPrompter& prompter_;
    ScratchFolder dir_;
    std::unique_ptr<TForm1> form_;
    int successfulEnds_ = 0;
    QStringList looksWhileAsked_;
};
