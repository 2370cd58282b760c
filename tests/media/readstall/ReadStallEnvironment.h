#pragma once

#include <QFile>
#include <QProcessEnvironment>
#include <QString>

// What a test adds to the environment of a program it starts to preload
// ReadStall (`library`): the reads of `file` that reach byte `from` wait
// (`mode` "delay", `value` milliseconds) or fail ("fail", `value` the errno),
// and every wait is reported to the file `report`, which starts empty.
inline QProcessEnvironment readStallEnvironment(const QString& library, const QString& file,
                                                const QString& mode, long value, qint64 from,
                                                const QString& report) {
    QFile::remove(report);
    QProcessEnvironment environment;
    environment.insert("LD_PRELOAD", library);
    // For a sanitizer build: the preloaded library comes before its runtime.
    environment.insert("ASAN_OPTIONS",
                       "verify_asan_link_order=0:" +
                           QProcessEnvironment::systemEnvironment().value("ASAN_OPTIONS"));
    environment.insert("READSTALL_FILE", file);
    environment.insert("READSTALL_MODE", mode);
    environment.insert("READSTALL_VALUE", QString::number(value));
    environment.insert("READSTALL_FROM", QString::number(from));
    environment.insert("READSTALL_REPORT", report);
    return environment;
}
