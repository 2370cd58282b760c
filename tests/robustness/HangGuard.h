#pragma once

#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Ends the test process with a message naming the call when a call that must
// come back does not, so that a hang reads as what it is rather than as the
// suite's time limit running out.
class HangGuard {
public:
    HangGuard(QByteArray what, std::chrono::seconds limit);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    QByteArray what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool returned_ = false;
    std::thread watcher_;
};
