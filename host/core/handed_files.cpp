/*
 * Moves large byte runs through file descriptors and keeps them under ids until they are claimed.
 * Incoming descriptors are mapped when sealed and otherwise read with length checks; outgoing
 * bytes go into a sealed memory file. The store holds either a file or a composed text, gives each
 * up once, and drops the oldest when full. Composing reads each file through the same checked
 * reader and joins its base64 with the surrounding texts.
 */
#include "handed_files.h"

#include "base64.h"
#include "files.h"
#include "host_api.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vel {

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
    // Without this check, a self-move would close the descriptor and then keep its number, which
    // the system may reuse.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

OwnedFd::~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Borrows `fd`: the caller still closes it on every outcome.
bool read_handed_file(int fd, std::string& out, std::string& error, uint64_t max) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the handed bytes are not a file";
        return false;
    }
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max) {
        error = "the handed bytes are too long";
        return false;
    }
    const size_t n = static_cast<size_t>(st.st_size);
    out.clear();
    out.resize(n);
    size_t at = 0;
    while (at < n) {
        // Reading at an explicit offset ignores the descriptor's own position, which the writer
        // may have left at the end.
        ssize_t got = ::pread(fd, out.data() + at, n - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            out.clear();
            error = got < 0 ? std::string("cannot read the handed bytes: ") + std::strerror(errno)
                            : "the handed bytes are shorter than their file";
            return false;
        }
        at += static_cast<size_t>(got);
    }
    // One byte is tried just past the measured length: for a 10-byte file, offset 10 must yield
    // nothing.
    char more = 0;
    if (::pread(fd, &more, 1, static_cast<off_t>(n)) > 0) {
        out.clear();
        error = "the handed bytes grew while they were read";
        return false;
    }
    return true;
}

bool take_handed_run(int fd, ByteRun& out, std::string& error, uint64_t max) {
    struct stat st {};
    // Both seals are needed before mapping: a write would change bytes already handed out, and a
    // shrink would make touching the lost pages raise SIGBUS. An empty file takes the reading
    // path, since mmap refuses length 0.
    const int seals = fd >= 0 ? ::fcntl(fd, F_GET_SEALS) : -1;
    constexpr int kFixed = F_SEAL_WRITE | F_SEAL_SHRINK;
    if (seals >= 0 && (seals & kFixed) == kFixed && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= max) {
        const auto n = static_cast<size_t>(st.st_size);
        // Not populated here: the pages come in as they are read, by the
        // threads that read them (a batch of media is read side by side).
        void* p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) {
            out = ByteRun::mapping(p, n);
            return true;
        }
    }
    std::string bytes;
    if (!read_handed_file(fd, bytes, error, max)) return false;
    out = ByteRun(std::move(bytes));
    return true;
}

OwnedFd memory_file_of(std::string_view bytes) {
    OwnedFd fd(::memfd_create("vel-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return {};
    if (!write_fully(fd.get(), bytes).empty()) return {};
    // Sealing comes after the write, because F_SEAL_WRITE blocks further writes; F_SEAL_SEAL then
    // fixes the set of seals.
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return {};
    return fd;
}

std::string HandedFiles::keep(Kept k) {
    std::string id = make_token();
    while (kept_.size() >= kMaxKept) kept_.pop_front();
    kept_.emplace_back(id, std::move(k));
    return id;
}

std::string HandedFiles::keep(OwnedFd fd) { return keep(Kept{std::move(fd), nullptr}); }

std::string HandedFiles::keep(std::shared_ptr<ComposedText> composed) {
    return keep(Kept{OwnedFd(), std::move(composed)});
}

HandedFiles::Kept HandedFiles::take_any(const std::string& id, bool files_only) {
    auto it = std::find_if(kept_.begin(), kept_.end(), [&](const auto& e) { return e.first == id; });
    // Returns before anything is moved, so a refused composed text remains claimable.
    if (it == kept_.end() || (files_only && it->second.composed)) return {};
    Kept k = std::move(it->second);
    kept_.erase(it);
    return k;
}

OwnedFd HandedFiles::take(const std::string& id) { return std::move(take_any(id, true).file); }

bool compose_text(const ComposedText& c, std::string& out, std::string& error) {
    // Texts surround the files: two files need three texts and two sizes.
    if (c.texts.size() != c.files.size() + 1 || c.sizes.size() != c.files.size()) {
        error = "a composed text out of shape";
        return false;
    }
    size_t total = 0;
    for (const auto& t : c.texts) total += t.size();
    for (uint64_t n : c.sizes) total += base64_length(n);
    out.clear();
    out.reserve(total);
    std::string bytes;
    for (size_t i = 0; i < c.files.size(); ++i) {
        out.append(c.texts[i]);
        bytes.clear();
        if (!read_handed_file(c.files[i].get(), bytes, error)) return false;
        // The recorded size must still match, even if the file held steady during this read. On
        // failure `out` may already hold earlier pieces.
        if (bytes.size() != c.sizes[i]) {
            error = "a medium changed while it was read";
            return false;
        }
        base64_append(out, bytes);
    }
    out.append(c.texts.back());
    return true;
}

}  // namespace vel
