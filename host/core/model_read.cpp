#include "model_read.h"

#include "asset_store.h"
#include "json_text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vel {
namespace {

// Reads a regular file without following a link; fails with errno.
bool read_regular(const fs::path& p, std::string& out, int& err) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) { err = errno; return false; }
    struct stat st{};
    if (::fstat(fd, &st) != 0) { err = errno; ::close(fd); return false; }
    if (!S_ISREG(st.st_mode)) { ::close(fd); err = EINVAL; return false; }
    out.clear();
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

struct Walk {
    const ModelReadLimits& lim;
    Json rows = Json::array();
    std::size_t taken = 0;
    std::uint64_t total = 0;
    std::string error;

    bool walk(const fs::path& dir, const std::string& rel) {
        std::vector<fs::directory_entry> entries;
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::none, ec);
        if (ec) { error = io_err_text(ec); return false; }
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            entries.push_back(*it);
        }
        if (ec) { error = io_err_text(ec); return false; }
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename().native() < b.path().filename().native();
        });
        for (const auto& e : entries) {
            const std::string name = to_valid_utf8(e.path().filename().native());
            auto st = e.symlink_status(ec);
            if (ec) { error = io_err_text(ec); return false; }
            if (fs::is_symlink(st)) continue;
            const std::string child = rel.empty() ? name : rel + "/" + name;
            if (fs::is_directory(st)) {
                if (!walk(e.path(), child)) return false;
                continue;
            }
            if (!fs::is_regular_file(st)) continue;
            auto size = fs::file_size(e.path(), ec);
            if (ec) { error = io_err_text(ec); return false; }
            if (size > lim.max_file_bytes) {
                rows.push_back(Json{{"name", child}, {"text", nullptr}, {"b64", nullptr},
                                    {"skipped", "size"}, {"size", size}});
                continue;
            }
            if (taken + 1 > lim.max_files) {
                error = "模型目录文件数超过 " + std::to_string(lim.max_files) + " 上限（防误选巨型目录）";
                return false;
            }
            total += size;
            if (total > lim.max_total_bytes) {
                error = "模型目录总大小超过 " + std::to_string(lim.max_total_bytes >> 20) + "MB 上限（防误选巨型目录）";
                return false;
            }
            std::string bytes;
            int err = 0;
            if (!read_regular(e.path(), bytes, err)) {
                if (err == ELOOP || err == EINVAL) continue;  // replaced by a link or a special file meanwhile
                error = "读取 " + child + " 失败: " + io_err_text(err);
                return false;
            }
            taken++;
            rows.push_back(Json{{"name", child}, {"text", nullptr}, {"b64", base64_encode(bytes)}});
        }
        return true;
    }
};

}  // namespace

CmdResult read_model_dir(const std::string& dir, const ModelReadLimits& limits) {
    std::error_code ec;
    fs::path root(dir);
    if (dir.empty() || !fs::is_directory(root, ec) || ::access(root.c_str(), R_OK | X_OK) != 0) {
        return CmdResult::failure("目录不存在或不可读");
    }
    Walk w{limits, Json::array(), 0, 0, {}};
    if (!w.walk(root, "")) return CmdResult::failure(w.error);
    if (w.taken == 0) return CmdResult::failure("目录下没有文件");
    return CmdResult::success(std::move(w.rows));
}

}  // namespace vel
