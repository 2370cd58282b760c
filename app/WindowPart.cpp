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
#include <QScopeGuard>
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
    // Before the window, so that a start meanwhile is heard at once.
    HandOffService handOff(lock, QDBusConnection::sessionBus(), commandLine.file().has_value());
    // The hand-off and the media controls take the player's commands before
    // its first file is open: a start meanwhile answers its start-up dialog,
    // and the media controls are there while that open waits.
    std::unique_ptr<MprisService> mpris;
    TForm1 form1(prompter, playerArguments(commandLine), std::move(launched->early),
                 [&](TForm1& form) {
                     handOff.attach(form);
                     mpris = std::make_unique<MprisService>(form, *form.MediaPlayer1,
                                                            QDBusConnection::sessionBus());
                 });
    // They go before the player they watch.
    const auto endMediaControls = qScopeGuard([&] { mpris.reset(); });
    if (form1.exitAsked())
        return 0;
    giveAboutWindow(form1);
    form1.show();
    lock.markRunning();
    return application.exec();
}
