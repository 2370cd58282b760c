#include "WindowPart.h"

#include "CommandLine.h"
#include "DisplayCheck.h"
#include "HandOff.h"
#include "Launch.h"
#include "MprisService.h"
#include "PlayerArguments.h"
#include "ProgramIcon.h"
#include "ProgramInfo.h"
#include "QtPrompter.h"
#include "TApplication.h"
#include "Unit2.h"
#include "brimtone.h"

#include <QDBusConnection>
#include <memory>

extern "C" int brimtone_window_main(int argc, char** argv, Launch* launch) {
    const std::unique_ptr<Launch> launched(launch);
    const CommandLine commandLine(argc, argv);
    PlayerLock& lock = launched->lock;
    // One player per desktop session: if one runs, it takes the file, and
    // no window opens here (nor needs a display).
    if (lock.state() == PlayerLock::State::HeldByAnother) {
        if (HandOff::handOver(commandLine.file(), lock))
            return 0;
        // The launcher left the display to the player it found.
        aimToolkitAtX();
        if (!displayAnswers())
            return CommandLine::failureStatus;
    }
    MprisService::startNoSessionBus();
    QtPrompter prompter;
    int toolkitArgc = 1;
    TApplication application(toolkitArgc, argv);
    application.setTitle(ProgramInfo::title);
    application.setWindowIcon(programIcon());
    // Before the window, so that a start meanwhile hears at once that this
    // player is busy with its start-up dialog.
    HandOffService handOff(lock, QDBusConnection::sessionBus(), commandLine.file().has_value());
    TForm1 form1(prompter, playerArguments(commandLine), std::move(launched->early));
    if (form1.exitAsked())
        return 0;
    handOff.attach(form1);
    giveAboutWindow(form1);
    MprisService mpris(form1, *form1.MediaPlayer1, QDBusConnection::sessionBus());
    form1.show();
    lock.markRunning();
    return application.exec();
}
