#pragma once

#include "EarlyPlay.h"
#include "PlayerLock.h"

#include <memory>

// What the launcher did before it loaded the window part, handed over to it:
// the session's player lock, and the play it started (none when another
// player holds the lock, when no file was named or when the file did not open).
struct Launch {
    PlayerLock lock;
    std::unique_ptr<EarlyPlay> early;
};
