#pragma once

#include <cstdint>
#include <string>

// Refuses, before libsndfile reads a file, what libsndfile mishandles: any
// container but a RIFF, RIFX or RF64 wave file (its other readers can leak on
// damaged headers), and list chunks whose entries run past the chunk's end
// (its list parser loops forever on an entry size that wraps around).
// Throws EMCIDeviceError naming the file.
void checkRiffLayout(int fd, std::int64_t fileSize, const std::string& path);
