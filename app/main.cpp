#include "CommandLine.h"
#include "MprisService.h"
#include "QtPrompter.h"
#include "TApplication.h"
#include "Unit2.h"
#include "brimtone.h"

#include <QDBusConnection>
#include <QIcon>
#include <cstdio>

namespace {

// A Wayland session lets no window place itself or stay above the others; the
// strip needs both, so it runs on XWayland where there is one, unless the user
// chose a platform.
void preferXWayland() {
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

int print(const QString& text) {
    return std::fputs(text.toLocal8Bit().constData(), stdout) < 0 || std::fflush(stdout) != 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // Answered before the toolkit starts, so they need no display.
    const CommandLine commandLine = CommandLine::fromArgv(argc, argv);
    switch (commandLine.request()) {
    case CommandLine::Request::Help:
        return print(CommandLine::helpText());
    case CommandLine::Request::Version:
        return print(CommandLine::versionText());
    case CommandLine::Request::Run:
        break;
    }

    preferXWayland();
    QtPrompter prompter;
    int toolkitArgc = commandLine.toolkitArgumentCount();
    TApplication application(toolkitArgc, argv);
    application.setTitle("Brimtone 1.0");
    application.setWindowIcon(QIcon(":/icons/brimtone.xpm"));
    TForm1 form1(prompter, commandLine.playerArguments(application.arguments()));
    TForm2 form2;
    form2.setPlayerWindow(&form1);
    form1.setAboutWindow(&form2);
    MprisService mpris(form1, QDBusConnection::sessionBus());
    form1.show();
    return application.exec();
}
