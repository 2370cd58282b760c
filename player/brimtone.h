#pragma once

#include "CopySoundFile.h"
#include "PlayerCommands.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class EarlyPlay;
class Prompter;
class QAction;
class QMenu;
class TBitBtn;
class TMediaPlayer;
class TOpenDialog;
class TSaveDialog;
class WindowManagerHints;

namespace Ui {
class TForm1;
}

// The player window: a strip of seven picture buttons (six show at a time)
// that stays above all other windows near the top-left corner of the screen.
class TForm1 : public QWidget, public PlayerCommands {
    Q_OBJECT

public:
    enum class TFormBorderStyle { bsNone, bsSingle };
    // The Play and Stop buttons show the state of playing.
    enum class ButtonLook { Playing, Ready, Idle };

    // `arguments` is the command line, the program's name first. Creating the
    // window runs FormCreate, which may already play a file or ask for one;
    // `early` is the play of that file started before the window, if any.
    // `beforeCreate` runs once the window and its components are made, just
    // before FormCreate: for what takes the player's commands from its start.
    using CreateHook = std::function<void(TForm1&)>;
    TForm1(Prompter& prompter, const QStringList& arguments);
    TForm1(Prompter& prompter, const QStringList& arguments, std::unique_ptr<EarlyPlay> early,
           const CreateHook& beforeCreate = {});
    ~TForm1() override;

    Prompter& prompter() const { return prompter_; }
    void SetLook(ButtonLook look);
    ButtonLook look() const;
    // The About window, shown by About... while this window is disabled. It
    // is made when About... is first chosen, so that the program loads no
    // fonts before it shows any text. It lives as long as this window.
    using WindowMaker = std::function<std::unique_ptr<QWidget>()>;
    void setAboutWindow(WindowMaker make);
    // Null until About... was first chosen.
    QWidget* aboutWindow() const { return aboutWindow_.get(); }
    // Takes a read handle on the file the media player has just opened, or
    // lets go of it when none is open, so that Save As can copy that file
    // whatever becomes of its name meanwhile.
    void holdOpenedFile();
    // A terminal the program was started from hears why the file named on
    // its command line cannot be played, beside the warning box.
    void tellTerminalOfRefusal(const QString& reason) const;
    // The warning of a refused open, unless it is that of a media-control
    // request that came while the warning of an earlier one was up.
    void warnOfRefusal(const QString& text, const QString& detail = {});

    // The desktop's commands: each runs the strip's own handler, or as one.
    bool takesCommands() const override;
    void play() override;
    void pause() override;
    void stopAtStart() override;
    void seekTo(std::int64_t microseconds) override;
    void openFile(const QString& fileName) override;
    void openRequestedFile(const QString& fileName) override;
    void bringToFront() override;
    void quit() override;
    bool answerStartUpDialog(const QString& fileName) override;
    // Exit was used. Used before the main event loop runs (while the start-up
    // open waited), the program ends without running it.
    bool exitAsked() const { return exitAsked_; }

signals:
    // After every handler and command, whether it ended well or not: the
    // playback state may have changed.
    void handlerFinished();

private:
    std::unique_ptr<Ui::TForm1> ui_;
    Prompter& prompter_;
    QStringList arguments_;

public:
    TMediaPlayer* const MediaPlayer1;
    TBitBtn* const PlayBtn;
    TBitBtn* const StopBtn;
    TBitBtn* const RewBtn;
    TBitBtn* const Mode1Btn;
    TBitBtn* const Mode2Btn;
    TBitBtn* const MinimBtn;
    TBitBtn* const ExitBtn;
    QMenu* const valikko;
    QAction* const O1;
    QAction* const SaveAs1;
    QAction* const About1;
    TOpenDialog* const OpenDialog1;
    TSaveDialog* const SaveDialog1;

public slots:
    void FormCreate();
    void PlayBtnClick();
    void StopBtnClick();
    void RewBtnClick();
    void medianotify();
    void Mode1BtnClick();
    void Mode2BtnClick();
    void MinimBtnClick();
    void ExitBtnClick();
    void popproc();
    void O1Click();
    void SaveAs1Click();
    void About1Click();

protected:
    // However the window is closed (the window manager, the desktop's session,
    // also while the About window is up), the program ends as Exit ends it.
    void closeEvent(QCloseEvent* event) override;
    // Right clicks anywhere on the strip, its buttons included, end here.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // So do drags and drops: a local file dropped anywhere on the strip plays.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    using Handler = void (TForm1::*)();
    // What a handler that comes while the media player waits (for the disk
    // or the sound server), or while Save As copies, does: the window's own
    // buttons act at once; the rest run after the command that waits, in
    // their order, as they would had it not waited.
    enum class WhileWaiting { Defer, RunNow };
    // The looks follow the media player wherever no handler sets them: the
    // end of a play, the loss of the sound server.
    void followPlayer();
    // Runs a handler to its end or to an exception, which the general error
    // report shows; the program goes on.
    void runHandler(Handler handler, WhileWaiting whileWaiting = WhileWaiting::Defer);
    void runCommand(std::function<void()> command, WhileWaiting whileWaiting = WhileWaiting::Defer);
    void runDeferred();
    // A press of a button, which does nothing where a click would do nothing.
    void pressButton(TBitBtn* button);
    // Plays a file dropped on the strip or the desktop's, as Open... plays
    // the one chosen in its dialog.
    void runOpenFile(const QString& fileName);
    template <typename Sender, typename Signal>
    void connectHandler(Sender* sender, Signal signal, Handler handler,
                        WhileWaiting whileWaiting = WhileWaiting::Defer);
    void connectHandlers();
    void layOutStrip();
    void switchMode(TBitBtn* leaving, TBitBtn* coming, TFormBorderStyle style);
    void setBorderStyle(TFormBorderStyle style);
    void copyOffThread(const QString& source, const QString& target);
    void reopenAfterSave();
    // Open... and a dropped file share these steps, before and after the
    // dialog that only Open... shows.
    void stopOpenFile();
    void stopForAnotherFile();
    void playAnotherFile(const QString& fileName);
    void setClientHeight(int height) { setFixedHeight(height); }
    void setClientWidth(int width) { setFixedWidth(width); }

    WindowManagerHints* const windowHints_;
    WindowMaker makeAboutWindow_;
    std::unique_ptr<QWidget> aboutWindow_;
    // Commands run now, the outermost first; and those that came while the
    // media player waited.
    int commandDepth_ = 0;
    std::vector<std::function<void()>> deferred_;
    HeldSoundFile openedFile_;
    // Save As copies; commands wait for it as for the media player.
    bool copying_ = false;
    bool exitAsked_ = false;
    // While the file named on the command line opens.
    bool refusalsToTerminal_ = false;
    // FormCreate asks for the file to play first.
    bool askingForFirstFile_ = false;
    // The media controls' requests to open a file, numbered as they come; the
    // one that waits its turn; the one that runs; and the last that had come
    // when the warning of one was closed.
    struct OpenRequest {
        QString fileName;
        quint64 number = 0;
    };
    quint64 openRequests_ = 0;
    std::optional<OpenRequest> waitingRequest_;
    std::optional<quint64> runningRequest_;
    quint64 requestsSeenInAWarning_ = 0;
    // What each button runs, and whether it acts at once while the media
    // player waits.
    struct ButtonHandler {
        Handler handler;
        WhileWaiting whileWaiting;
    };
    std::map<const TBitBtn*, ButtonHandler> buttonHandlers_;
};

// The one player window; the routines below reach the window through it.
extern TForm1* Form1;
// True while the media player holds a successfully opened file: asked of the
// media player, whose last open it was. Save As lets the device go for its
// copy and opens the file again, and the flag holds meanwhile.
struct TFileOpened {
    operator bool() const;
};
extern const TFileOpened FileOpened;

// Opens the named file on the media player and starts playing it.
void OpenAndPlay(const QString& fileName);
// Asks for a file to play until one is chosen or the user gives up.
void AskForFile();
