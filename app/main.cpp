#include "QtPrompter.h"
#include "TApplication.h"
#include "Unit2.h"
#include "brimtone.h"

#include <QIcon>

namespace {

// A Wayland session lets no window place itself or stay above the others; the
// strip needs both, so it runs on XWayland where there is one, unless the user
// chose a platform.
void preferXWayland() {
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

} // namespace

int main(int argc, char* argv[]) {
    preferXWayland();
    QtPrompter prompter;
    TApplication application(argc, argv);
    application.setTitle("Brimtone 1.0");
    application.setWindowIcon(QIcon(":/icons/brimtone.xpm"));
    TForm1 form1(prompter, application.arguments());
    TForm2 form2;
    form2.setPlayerWindow(&form1);
    form1.setAboutWindow(&form2);
    form1.show();
    return application.exec();
}
