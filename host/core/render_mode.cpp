/*
 * Looks for a graphics device by file name alone and opens none; a missing or unreadable folder
 * gives false, because errors land in `ec` instead of throwing.
 */
#include "render_mode.h"

#include <filesystem>
#include <system_error>

namespace vel {

bool gpu_device_present(const std::string& dev_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::exists(fs::path(dev_dir) / "nvidia0", ec)) return true;
    fs::directory_iterator it(fs::path(dev_dir) / "dri", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0) return true;
    }
    return false;
}

}  // namespace vel
