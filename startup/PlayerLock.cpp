#include "PlayerLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr char starting = 'S';
constexpr char running = 'R';

// A mark that cannot be written leaves the file empty: a holder that is
// taken to be running, which only shortens a wait.
bool writeMark(int fd, char mark) {
    return ::pwrite(fd, &mark, 1, 0) == 1;
}

bool isSet(const char* value) {
    return value && *value;
}

// A folder of this user's alone, made if missing: nobody else may put a
// file or a link where the lock goes.
bool isPrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 0077) == 0;
}

// The runtime folder is the user's and goes with the session; without one,
// a folder of the user's own in /tmp.
std::string lockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = isSet(runtime) ? std::string(runtime) + "/brimtone"
                                              : "/tmp/brimtone-" + std::to_string(::geteuid());
    return isPrivateFolder(folder) ? folder : std::string();
}

// FNV-1a: a bus address is no file name, but its hash is.
std::string hashOf(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

// All of a small file of the kernel's, which tells its size only by its end.
std::string readAll(const char* path) {
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    std::vector<char> buffer(16384);
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        text.append(buffer.data(), static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

} // namespace

std::string sessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (isSet(address))
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!isSet(runtime))
        return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return {};
    return "unix:path=" + socket;
}

PlayerLock PlayerLock::take() {
    const std::string address = sessionBusAddress();
    if (address.empty())
        return {};
    const std::string folder = lockFolder();
    if (folder.empty())
        return {};
    PlayerLock lock(folder + "/player-" + hashOf(address) + ".lock");
    lock.retake();
    return lock;
}

PlayerLock::PlayerLock(std::string path)
    : state_(State::HeldByAnother)
    , path_(std::move(path)) {}

PlayerLock::PlayerLock(PlayerLock&& other) noexcept
    : state_(std::exchange(other.state_, State::NoSession))
    , path_(std::move(other.path_))
    , fd_(std::exchange(other.fd_, -1)) {}

PlayerLock& PlayerLock::operator=(PlayerLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::exchange(other.state_, State::NoSession);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

PlayerLock::~PlayerLock() {
    release();
}

// Close-on-exec, so that no program the player starts keeps the lock after it.
// The holder removes the file when it lets go; a lock taken on a file that
// was removed meanwhile is no lock, so it is taken again on the new one.
void PlayerLock::retake() {
    while (state_ == State::HeldByAnother) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            state_ = State::NoSession;
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                state_ = State::NoSession;
            ::close(fd);
            return;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && ::stat(path_.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            fd_ = fd;
            state_ = State::Held;
            writeMark(fd_, starting);
            return;
        }
        ::close(fd);
    }
}

void PlayerLock::release() {
    if (state_ != State::Held)
        return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    state_ = State::NoSession;
}

void PlayerLock::markRunning() {
    if (fd_ >= 0)
        writeMark(fd_, running);
}

bool PlayerLock::holderIsStarting() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char mark = 0;
    const bool read = ::pread(fd, &mark, 1, 0) == 1;
    ::close(fd);
    return read && mark == starting;
}

// /proc/locks has a line per lock: "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF",
// the device's numbers in hex; a waiter's line has "->" after the number.
std::optional<long> PlayerLock::holder() const {
    struct stat file {};
    if (path_.empty() || ::stat(path_.c_str(), &file) != 0)
        return std::nullopt;
    const std::string locks = readAll("/proc/locks");
    for (std::size_t begin = 0, end = 0; begin < locks.size(); begin = end + 1) {
        end = std::min(locks.find('\n', begin), locks.size());
        const std::string line = locks.substr(begin, end - begin);
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), "%*d: FLOCK %*s %*s %ld %x:%x:%llu", &pid, &major, &minor,
                        &inode) == 4 &&
            major == ::major(file.st_dev) && minor == ::minor(file.st_dev) &&
            inode == file.st_ino && pid > 0)
            return pid;
    }
    return std::nullopt;
}
