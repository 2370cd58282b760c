#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// The path of a file URL on this machine, its bytes as the URL encodes them
// (a name need not be UTF-8), or nothing for a URL of another scheme or
// host, for a relative path, and for a path that holds a NUL byte, which no
// file name can.
std::optional<QString> localFilePath(const QUrl& url);
