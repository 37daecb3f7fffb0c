// Large byte runs that cross between the page and the host beside the
// command road. The editor's web process writes the bytes of a command's
// argument into a memory file and hands its descriptor to the host, which
// keeps it under a random id until the command naming that id arrives; a
// large answer goes back the same way. The bytes never pass the web
// engine's resource loader, which is the slow part of the road.
#pragma once

#include "json_text.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A handed run as it is used: a file sealed against change (the memory
// files the web process hands over are) is mapped, not read; any other is
// read as read_handed_file reads it.
bool take_handed_run(int fd, ByteRun& out, std::string& error, uint64_t max = kHandedMax);

// A memory file holding `bytes`, sealed against changes; an invalid
// descriptor when the system cannot make one.
OwnedFd memory_file_of(std::string_view bytes);

// A text answer the web process puts together itself: texts[0], the base64
// of files[0], texts[1], …, the base64 of files[n-1], texts[n]. A medium of
// the asset folder goes this way as the text of its data URL without the
// host reading, encoding or copying it. `ascii` when the whole text is.
struct ComposedText {
    std::vector<std::string> texts;
    std::vector<OwnedFd> files;
    std::vector<uint64_t> sizes;  // each file's length when it was opened
    bool ascii = true;
};

// The text itself, read and encoded here (for a road that cannot hand files
// over). Fails with `error` when a file changed length since it was opened.
bool compose_text(const ComposedText& c, std::string& out, std::string& error);

// The files a window handed over or is to take, each under a random id.
// Only the oldest are dropped when too many wait (a page that went away
// before taking its answer leaves nothing behind for long).
class HandedFiles {
public:
    static constexpr size_t kMaxKept = 32;

    // What is kept under an id: a file, or a text to compose.
    struct Kept {
        OwnedFd file;
        std::shared_ptr<ComposedText> composed;
    };

    // Keeps the file, or the composed text; answers its id (32 random hex
    // digits).
    std::string keep(OwnedFd fd);
    std::string keep(std::shared_ptr<ComposedText> composed);
    // The file kept under `id`, no longer kept; invalid when unknown or
    // when a composed text is kept there.
    OwnedFd take(const std::string& id);
    // Whatever is kept under `id`, no longer kept; empty when unknown (or,
    // with `files_only`, when a composed text is kept there: it stays).
    Kept take_any(const std::string& id, bool files_only = false);
    size_t size() const { return kept_.size(); }

private:
    std::string keep(Kept k);
    std::deque<std::pair<std::string, Kept>> kept_;
};

}  // namespace vel
