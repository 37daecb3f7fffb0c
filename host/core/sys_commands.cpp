// Commands of the host layer itself: the program folder, the default projects
// folder and opening links with the system's handler.
#include "commands.h"
#include "paths.h"
#include "host_env.h"
#include "json_text.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vel {

// Keeps the system's own text and adds the number, so in an English locale error 2 reads "No such
// file or directory (os error 2)".
std::string io_err_text(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

// On Linux both of these categories carry plain errno values, so they go through the strerror form
// above. A code of another category numbers its errors differently and has to keep its own
// message.
std::string io_err_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return io_err_text(ec.value());
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// An unset optional becomes an explicit null, so the three keys are present whatever the file
// held.
void to_json(Json& j, const KitFile& f) {
    j = Json{{"name", f.name},
             {"text", f.text ? Json(*f.text) : Json(nullptr)},
             {"b64", f.b64 ? Json(*f.b64) : Json(nullptr)}};
}

// Empty when nothing lies above the path: "editor" has no parent, and the parent of "/" is "/"
// itself. "/opt/vel/editor" gives "/opt/vel".
std::string parent_folder_text(const std::string& program_path) {
    fs::path p(program_path);
    if (!p.has_parent_path() || p.parent_path() == p) return "";
    std::string parent = p.parent_path().string();
    if (parent.empty()) return "";
    return to_valid_utf8(parent);
}

CmdResult exe_dir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return CmdResult::failure(io_err_text(ec));
    return CmdResult::success(parent_folder_text(self.string()));
}

std::string projects_dir_in(const char* documents, const std::string& home) {
    // Without a documents folder the home folder holds it, never the working
    // directory the program happened to start in.
    fs::path base = documents && *documents ? fs::path(documents) : fs::path(home);
    return (base / "VelloraProjects").string();
}

std::string projects_dir_path() {
    std::string dir = projects_dir_in(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir());
    std::error_code ec;
    fs::create_directories(dir, ec);  // a failure to create is not an error here
    return dir;
}

CmdResult user_media_dir_cmd() {
    std::string text = user_media_dir();
    // Paths on Linux are plain bytes. Replacing the bad ones would name a different folder, so
    // such a path is refused instead.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return CmdResult::failure("无效路径");
    return CmdResult::success(text);
}

CmdResult default_projects_dir() {
    std::string text = projects_dir_path();
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return CmdResult::failure("无效路径");
    return CmdResult::success(text);
}

namespace {

bool starts_with_ci(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() > n && g_ascii_strncasecmp(s.c_str(), prefix, n) == 0;
}

}  // namespace

std::string open_external_refusal(const std::string& url) {
    if (url.empty()) return "打开失败：地址为空";
    // Unsigned, because the bytes of a UTF-8 character would be negative as signed chars and count
    // as below 0x20.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F) return "打开失败：地址含有控制字符";
    }
    if (starts_with_ci(url, "http://") || starts_with_ci(url, "https://") || starts_with_ci(url, "mailto:"))
        return "";
    fs::path p(url);
    std::error_code ec;
    // A relative path is refused, since its meaning would depend on the working directory. With
    // the error code a missing path gives false instead of an exception.
    if (p.is_absolute() && fs::is_directory(p, ec)) return "";
    return "打开失败：只能打开 http、https、mailto 地址或已存在的文件夹";
}

CmdResult open_external(const std::string& url, HostEnv& env) {
    std::string refusal = open_external_refusal(url);
    if (!refusal.empty()) return CmdResult::failure(refusal);
    std::string target = url;
    if (url[0] == '/') {
        GError* err = nullptr;
        gchar* uri = g_filename_to_uri(url.c_str(), nullptr, &err);
        if (!uri) {
            std::string msg = err ? err->message : "invalid path";
            if (err) g_error_free(err);
            return CmdResult::failure(msg);
        }
        target = uri;
        g_free(uri);
    }
    std::string error = env.launch_default_handler(target);
    if (!error.empty()) return CmdResult::failure(error);
    return CmdResult::success();
}

}  // namespace vel
