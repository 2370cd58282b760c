#include "EMCIDeviceError.h"
#include "TMediaPlayer.h"

#include <QCoreApplication>
#include <QTextStream>

// Plays the named wave file to its end through the media layer.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: brimtone FILE.wav\n";
        return 2;
    }
    TMediaPlayer player;
    QObject::connect(&player, &TMediaPlayer::OnNotify, &app, [&] { app.quit(); });
    try {
        player.setFileName(args.at(1));
        player.Open();
        player.Play();
    } catch (const EMCIDeviceError& error) {
        QTextStream(stderr) << error.what() << '\n';
        return 1;
    }
    return app.exec();
}
