#pragma once

#include "MediaNames.h"
#include "TBitBtn.h"
#include "TMediaPlayer.h"
#include "brimtone.h"

#include <QCoreApplication>
#include <QString>
#include <QTest>
#include <QTimer>

// A row for each glyph of the strip drawn enabled, disabled and pressed.
inline void addGlyphStateRows() {
    QTest::addColumn<QString>("glyph");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("down");

    for (const char* name :
         {"PlayBtn", "StopBtn", "RewBtn", "Mode1Btn", "Mode2Btn", "MinimBtn", "ExitBtn"}) {
        const QString file = QString(":/glyphs/%1.xpm").arg(name);
        QTest::addRow("%s enabled", name) << file << true << false;
        QTest::addRow("%s disabled", name) << file << false << false;
        QTest::addRow("%s pressed", name) << file << true << true;
    }
}

// The look of the Play and Stop buttons by its name.
inline QString lookOf(const TForm1& form) {
    const bool play = form.PlayBtn->isEnabled();
    const bool stop = form.StopBtn->isEnabled();
    if (!play && stop)
        return "playing";
    if (play && !stop)
        return "ready";
    if (!play && !stop)
        return "idle";
    return "Play and Stop both enabled";
}

// Runs the message loop; true when the program ended it (Exit did), false
// when it had to be ended after `timeoutMs`.
inline bool runsToExit(int timeoutMs) {
    bool hung = false;
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [&] {
        hung = true;
        QCoreApplication::exit(1);
    });
    hang.start(timeoutMs);
    const int status = QCoreApplication::exec();
    return status == 0 && !hung;
}
