#include "paths.h"

#include <glib.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace vel {
namespace {

std::string ensure(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    return p.string();
}

// GLib caches the XDG folders for the life of the process; read the variable
// ourselves so that it is honoured exactly as set.
fs::path data_home() {
    const char* env = g_getenv("XDG_DATA_HOME");
    if (env && *env && g_path_is_absolute(env)) return fs::path(env);
    return fs::path(g_get_home_dir()) / ".local" / "share";
}

fs::path cache_home() {
    const char* env = g_getenv("XDG_CACHE_HOME");
    if (env && *env && g_path_is_absolute(env)) return fs::path(env);
    return fs::path(g_get_home_dir()) / ".cache";
}

}  // namespace

std::string user_data_dir() { return ensure(data_home() / kAppFolder); }
std::string webview_data_dir() { return ensure(data_home() / kAppFolder / "webview"); }
std::string user_media_dir() { return ensure(data_home() / kAppFolder / "media"); }
std::string webview_cache_dir() { return ensure(cache_home() / kAppFolder); }

}  // namespace vel
