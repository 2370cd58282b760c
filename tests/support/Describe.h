#pragma once

#include "TMediaPlayer.h"

#include <QByteArray>
#include <QString>

// Words for failure messages and tables of expected notifications.
inline QString notifyName(TMPNotifyValues value) {
    switch (value) {
    case TMPNotifyValues::nvSuccessful:
        return "successful";
    case TMPNotifyValues::nvSuperseded:
        return "superseded";
    case TMPNotifyValues::nvAborted:
        return "aborted";
    case TMPNotifyValues::nvFailure:
        return "failure";
    }
    return "unknown";
}

// Describes where two byte strings part, for a failure message.
inline QByteArray firstDifference(const QByteArray& got, const QByteArray& expected) {
    qsizetype at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return QString("got %1 bytes, expected %2; first difference at byte %3")
        .arg(got.size())
        .arg(expected.size())
        .arg(at)
        .toUtf8();
}
