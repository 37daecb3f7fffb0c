// Large byte runs that cross between the page and the host beside the
// command road. The editor's web process writes the bytes of a command's
// argument into a memory file and hands its descriptor to the host, which
// keeps it under a random id until the command naming that id arrives; a
// large answer goes back the same way. The bytes never pass the web
// engine's resource loader, which is the slow part of the road.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace vel {

// A file descriptor closed when it goes.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The largest run taken from a handed file.
inline constexpr uint64_t kHandedMax = uint64_t(8) << 30;

// Reads the whole content of a handed file into `out`. Only a regular file
// (a memory file is one) of at most `max` bytes is read; anything else, or
// a file that changes length while it is read, fails with `error`.
bool read_handed_file(int fd, std::string& out, std::string& error, uint64_t max = kHandedMax);

// A memory file holding `bytes`, sealed against changes; an invalid
// descriptor when the system cannot make one.
OwnedFd memory_file_of(std::string_view bytes);

// The files a window handed over or is to take, each under a random id.
// Only the oldest are dropped when too many wait (a page that went away
// before taking its answer leaves nothing behind for long).
class HandedFiles {
public:
    static constexpr size_t kMaxKept = 32;

    // Keeps the file; answers its id (32 random hex digits).
    std::string keep(OwnedFd fd);
    // The file kept under `id`, no longer kept; invalid when unknown.
    OwnedFd take(const std::string& id);
    size_t size() const { return kept_.size(); }

private:
    std::deque<std::pair<std::string, OwnedFd>> kept_;
};

}  // namespace vel
