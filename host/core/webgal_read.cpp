/*
 * Collects the text scripts below a folder into one JSON list for the import. A recursive walk
 * fills a shared row list, a byte total and an error text; a false result from any level ends the
 * whole walk and passes that text up. Unsuitable entries are skipped quietly, while too many files
 * or too much text stop the import. Once the walk has succeeded, the start scripts are moved to
 * the front and the rows become JSON.
 */
#include "webgal_read.h"

#include "files.h"
#include "json_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vel {
namespace {

const char kNoDir[] = "目录不存在或不可读";

bool ends_with_txt(const std::string& name) {
    // At least four characters (code points) and ".txt" in any case.
    std::size_t chars = 0;
    // Counts characters by leaving out UTF-8 continuation bytes (10xxxxxx): "场.txt" has 7 bytes
    // but 5 characters.
    for (unsigned char c : name) chars += (c & 0xC0) != 0x80;
    if (chars < 4 || name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".txt";
}

bool ends_with_start(const std::string& name) {
    static const std::string s = "start.txt";
    if (name.size() < s.size()) return false;
    for (std::size_t i = 0; i < s.size(); i++) {
        // Only the end of the text is compared, so "ch1/Start.TXT" matches and so does
        // "restart.txt".
        if (std::tolower(static_cast<unsigned char>(name[name.size() - s.size() + i])) != s[i]) return false;
    }
    return true;
}

struct Walk {
    const WebgalReadLimits& lim;
    std::vector<KitFile> rows;
    std::uint64_t total = 0;
    std::string error;

    bool walk(const fs::path& dir, const std::string& rel, std::size_t depth) {
        std::vector<fs::directory_entry> entries;
        error = list_dir_sorted(dir, entries);
        if (!error.empty()) return false;
        for (const auto& e : entries) {
            const std::string name = e.path().filename().native();
            if (!is_valid_utf8(name)) continue;
            std::error_code ec;
            auto st = e.symlink_status(ec);
            if (ec) { error = io_err_text(ec); return false; }
            // The status is that of the link itself, so a link to a folder is not entered; the
            // walk cannot run in circles or leave the root that way.
            if (fs::is_symlink(st)) continue;
            const std::string child = rel.empty() ? name : rel + "/" + name;
            if (fs::is_directory(st)) {
                // The root has depth 0. With a limit of 64 a folder 64 levels down is still read,
                // one at level 65 is passed over without an error.
                if (depth + 1 > lim.max_depth) continue;
                if (!walk(e.path(), child, depth + 1)) return false;
                continue;
            }
            if (!fs::is_regular_file(st) || !ends_with_txt(name)) continue;
            auto size = fs::file_size(e.path(), ec);
            if (ec) { error = io_err_text(ec); return false; }
            if (size > lim.max_file_bytes) continue;
            // Asked before the file is read, so the script after the last allowed one ends the
            // walk at no further cost. Files skipped as too large do not count.
            if (rows.size() + 1 > lim.max_files) {
                error = "WebGAL 目录中的 .txt 脚本超过 " + std::to_string(lim.max_files) +
                        " 个，已停止读取（请选择 WebGAL 工程的 game/scene 目录）";
                return false;
            }
            std::string bytes;
            int err = read_regular_nofollow(e.path().native(), bytes);
            if (err != 0) {
                if (err == ELOOP || err == EINVAL) continue;  // replaced by a link or a special file meanwhile
                error = "读取 " + child + " 失败: " + io_err_text(err);
                return false;
            }
            // Adds the bytes really read, since the file may have changed after its size was
            // taken.
            total += bytes.size();
            if (total > lim.max_total_bytes) {
                error = "WebGAL 目录中的 .txt 脚本总大小超过 " + std::to_string(lim.max_total_bytes >> 20) +
                        " MB，已停止读取（请选择 WebGAL 工程的 game/scene 目录）";
                return false;
            }
            KitFile row;
            row.name = child;
            row.text = to_valid_utf8(bytes);
            rows.push_back(std::move(row));
        }
        return true;
    }
};

}  // namespace

CmdResult read_webgal_txts(const std::string& dir, const WebgalReadLimits& limits) {
    std::error_code ec;
    fs::path root(dir);
    // Listing a folder needs the read right and reaching its entries the execute right, so both
    // are asked for up front.
    if (dir.empty() || !fs::is_directory(root, ec) || ::access(root.c_str(), R_OK | X_OK) != 0) {
        return CmdResult::failure(kNoDir);
    }
    Walk w{limits, {}, 0, {}};
    if (!w.walk(root, "", 0)) return CmdResult::failure(w.error);
    // Stable, so walk order survives within both groups: a.txt, b/start.txt, c.txt becomes
    // b/start.txt, a.txt, c.txt.
    std::stable_partition(w.rows.begin(), w.rows.end(), [](const KitFile& r) { return ends_with_start(r.name); });
    Json out = Json::array();
    // The walk sets `text` on each row it adds, so it can be dereferenced here without a check.
    for (auto& r : w.rows) out.push_back(Json{{"name", std::move(r.name)}, {"text", std::move(*r.text)}, {"b64", nullptr}});
    return CmdResult::success(std::move(out));
}

}  // namespace vel
