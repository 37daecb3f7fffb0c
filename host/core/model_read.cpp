/*
 * Collects a folder tree into one JSON array, with file contents as base64. read_model_dir checks
 * the root and starts a Walk, whose recursive walk adds rows and keeps the running count and byte
 * total across all levels. The first error stops every level and the rows gathered so far are
 * discarded, so the caller gets either the full list or a failure.
 */
#include "model_read.h"

#include "asset_store.h"
#include "files.h"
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

// State shared by the whole recursion. `lim` is a reference, so the limits must outlive the Walk.
struct Walk {
    const ModelReadLimits& lim;
    Json rows = Json::array();
    std::size_t taken = 0;
    std::uint64_t total = 0;
    std::string error;

    // Returns false with `error` set; each caller up the recursion must pass that false on at
    // once. `rel` is "" at the root, so names there get no leading slash.
    bool walk(const fs::path& dir, const std::string& rel) {
        std::vector<fs::directory_entry> entries;
        error = list_dir_sorted(dir, entries);
        if (!error.empty()) return false;
        std::error_code ec;
        for (const auto& e : entries) {
            const std::string name = to_valid_utf8(e.path().filename().native());
            // symlink_status looks at the entry itself, not at a link's target. Following links
            // here could lead out of the folder or round in a loop.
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
            // Tested before the count and the total, so an oversized file uses up neither limit
            // and its contents are never loaded.
            if (size > lim.max_file_bytes) {
                rows.push_back(Json{{"name", child}, {"text", nullptr}, {"b64", nullptr},
                                    {"skipped", "size"}, {"size", size}});
                continue;
            }
            // With max_files at 5000, the 5000th file is still taken and the next one fails the
            // whole read.
            if (taken + 1 > lim.max_files) {
                error = "模型目录文件数超过 " + std::to_string(lim.max_files) + " 上限（防误选巨型目录）";
                return false;
            }
            total += size;
            if (total > lim.max_total_bytes) {
                // The shift by 20 turns bytes into MiB for the message: 314572800 becomes 300.
                error = "模型目录总大小超过 " + std::to_string(lim.max_total_bytes >> 20) + "MB 上限（防误选巨型目录）";
                return false;
            }
            std::string bytes;
            // The entry may have changed since its type was checked, so the read refuses links
            // again; such an entry is passed over like any other link.
            int err = read_regular_nofollow(e.path().native(), bytes);
            if (err != 0) {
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
    // Rows for oversized files do not raise `taken`, so a folder holding nothing else also ends
    // here.
    if (w.taken == 0) return CmdResult::failure("目录下没有文件");
    return CmdResult::success(std::move(w.rows));
}

}  // namespace vel
