#include "export_kit.h"

#include "asset_store.h"
#include "files.h"
#include "icon_pack.h"

#include <glib.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vel {
namespace {

constexpr std::string_view kForbidden = "\\/:*?\"<>|";

// Length of the Unicode White_Space character at the start of `s`, or 0.
size_t space_at(std::string_view s) {
    auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    unsigned c = b(0);
    if ((c >= 0x09 && c <= 0x0d) || c == 0x20) return 1;
    if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
    if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xe2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
        return 3;  // U+2000..200A, 2028, 2029, 202F
    if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the Unicode White_Space character that ends `s`, or 0.
size_t space_before_end(std::string_view s) {
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        if (space_at(tail) == len) return len;
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    while (size_t n = space_at(s)) s.remove_prefix(n);
    while (size_t n = space_before_end(s)) s.remove_suffix(n);
    return s;
}

bool blank(std::string_view s) { return trim(s).empty(); }

std::string without_forbidden(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (kForbidden.find(c) == std::string_view::npos) out.push_back(c);
    }
    return out;
}

// Trims white space and trailing dots until neither is left at the ends.
std::string_view trim_name(std::string_view s) {
    s = trim(s);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return trim(s);
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string make_parents(const fs::path& path) {
    fs::path parent = path.parent_path();
    if (parent.empty()) return "";
    std::error_code ec;
    fs::create_directories(parent, ec);
    return ec ? io_err_text(ec) : "";
}

// Writes the kit files under `dir`, in order. Answers the count or the first
// failure; what was written before it stays.
CmdResult write_files(const fs::path& dir, const std::vector<KitFile>& files) {
    uint64_t written = 0;
    for (const auto& f : files) {
        auto rel = kit_file_rel(f.name);
        if (!rel) continue;
        fs::path path = dir / *rel;
        if (has_nul(path.native())) return CmdResult::failure(io_err_text(EINVAL));
        if (auto err = make_parents(path); !err.empty()) return CmdResult::failure(err);
        std::string err;
        if (f.text) {
            err = write_file_atomic(path.string(), *f.text);
        } else if (f.b64) {
            std::string bytes;
            if (err = base64_decode(*f.b64, bytes); err.empty()) err = write_file_atomic(path.string(), bytes);
        } else {
            continue;
        }
        if (!err.empty()) return CmdResult::failure(err);
        ++written;
    }
    return CmdResult::success(written);
}

// The checked target folder, or an error text.
std::string target_folder(const std::string& root, const std::string& sub, fs::path& out) {
    if (blank(root)) return "目标目录为空";
    out = fs::path(root) / sanitize_kit_sub(sub);
    if (has_nul(out.native())) return io_err_text(EINVAL);
    return "";
}

// Where the player goes. On Linux its name has no ".exe", so a game called
// "game" would meet its own folder: a name that is also the game's folder,
// its save folder or the top entry of a kit file gets "-player" added.
fs::path player_path(const fs::path& dir, const std::string& name, const std::vector<KitFile>& files) {
    std::set<std::string> taken = {"game", "gamedata"};
    for (const auto& f : files) {
        if (auto rel = kit_file_rel(f.name)) {
            std::string top = rel->substr(0, rel->find('/'));
            if (!top.empty()) taken.insert(top);
        }
    }
    std::error_code ec;
    if (taken.count(name) || fs::is_directory(dir / name, ec)) return dir / (name + "-player");
    return dir / name;
}

}  // namespace

std::string sanitize_kit_sub(std::string_view sub) {
    std::string kept = without_forbidden(sub);
    std::string out;
    out.reserve(kept.size());
    for (size_t i = 0; i < kept.size();) {
        if (kept.compare(i, 2, "..") == 0) {
            i += 2;
        } else {
            out.push_back(kept[i++]);
        }
    }
    return out.empty() ? "导出" : out;
}

std::optional<std::string> kit_file_rel(std::string_view name) {
    std::string rel(name);
    for (char& c : rel) {
        if (c == '\\') c = '/';
    }
    size_t lead = rel.find_first_not_of('/');
    rel.erase(0, lead == std::string::npos ? rel.size() : lead);
    // Refused: a drive prefix ("c:") and a ".." component; ".." inside a
    // name ("v1..2.png") is an ordinary name.
    if (rel.size() >= 2 && rel[1] == ':' && g_ascii_isalpha(rel[0])) return std::nullopt;
    size_t at = 0;
    for (;;) {
        size_t slash = rel.find('/', at);
        std::string_view part = std::string_view(rel).substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part == "..") return std::nullopt;
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return rel;
}

std::string player_exe_name(std::string_view player_name) {
    std::string kept = without_forbidden(player_name);
    std::string_view name = trim_name(kept);
    if (name.size() >= 4) {
        std::string ext(name.substr(name.size() - 4));
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (ext == ".exe") name = trim_name(name.substr(0, name.size() - 4));
    }
    return name.empty() ? "game" : std::string(name);
}

std::string kit_target_dir(const std::string& root, const std::string& sub, std::string& out) {
    fs::path dir;
    if (auto err = target_folder(root, sub, dir); !err.empty()) return err;
    out = dir.string();
    return "";
}

CmdResult write_kit_files(const std::string& root, const std::string& sub, const std::vector<KitFile>& files) {
    fs::path dir;
    if (auto err = target_folder(root, sub, dir); !err.empty()) return CmdResult::failure(err);
    return write_files(dir, files);
}

CmdResult export_player_kit(const std::string& root, const std::string& sub, const std::string& player_name,
                            const std::vector<KitFile>& files, const std::optional<std::string>& icon_b64,
                            std::string_view player) {
    fs::path dir;
    if (auto err = target_folder(root, sub, dir); !err.empty()) return CmdResult::failure(err);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return CmdResult::failure("创建导出目录失败: " + io_err_text(ec));

    CmdResult kit = write_files(dir, files);
    if (!kit.ok) return kit;

    // The icon is read before the player is written so that the program is
    // written once; a bad icon still leaves the plain player behind.
    std::string icon_error;
    std::string pack;
    bool with_icon = icon_b64 && !blank(*icon_b64);
    if (with_icon) {
        std::string ico;
        std::vector<icon::IcoFrame> frames;
        if (auto err = base64_decode(trim(*icon_b64), ico); !err.empty()) {
            icon_error = "图标数据解码失败: " + err;
        } else if (auto why = icon::parse_ico(ico, frames); !why.empty()) {
            icon_error = why;
        } else {
            pack = icon::make_icon_pack(frames);
        }
    }

    fs::path exe = player_path(dir, player_exe_name(player_name), files);
    std::string bytes;
    bytes.reserve(player.size() + pack.size());
    bytes.append(player);
    bytes += pack;
    if (auto err = write_file_atomic(exe.string(), bytes); !err.empty()) return CmdResult::failure(err);
    if (::chmod(exe.c_str(), 0755) != 0) return CmdResult::failure(io_err_text(errno));
    if (!icon_error.empty()) return CmdResult::failure(icon_error);
    return kit;
}

}  // namespace vel
