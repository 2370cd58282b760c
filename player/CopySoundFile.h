#pragma once

#include <QString>
#include <stdexcept>

// The file stream's error: the source cannot be opened, the target cannot be
// created, or reading or writing fails part way. The text is UTF-8 without a
// closing period; the general error report adds it.
class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Copies the file at `source` to `target` byte for byte. The target is created
// or replaced only once the whole copy is written and on disk; a failure leaves
// an existing target as it was. Naming the source itself as the target (also
// through a link) fails with "Cannot create file". Throws EStreamError.
void CopySoundFile(const QString& source, const QString& target);
