#pragma once

#include <QString>

// Copies the file at `source` to `target` byte for byte. The target is
// created or replaced only once the whole copy is written; a failure leaves an
// existing target as it was. Throws EStreamError (see below) on failure.
void CopySoundFile(const QString& source, const QString& target);
