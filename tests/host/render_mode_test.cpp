/*
 * Checks how gpu_device_present judges a device folder, using scratch folders in place of /dev.
 * Each table row lists entries, DevDir builds them on disk and removes them when the row ends, and
 * the answer is compared with the flag beside the row.
 */
#include "render_mode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vel {
namespace {

// A scratch device folder holding the given (empty) entries.
struct DevDir {
    fs::path root;
    explicit DevDir(const std::vector<std::string>& entries) {
        // The object's address keeps the folders of live objects apart within one run.
        root = fs::temp_directory_path() / ("vel-dev-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(root);
        for (const auto& e : entries) {
            // A trailing slash asks for a folder; any other entry becomes a one-byte ordinary
            // file, so a positive row rests on the name and not on the kind of node. An entry must
            // not be empty, since back() reads its last character.
            if (e.back() == '/') {
                fs::create_directories(root / e);
                continue;
            }
            fs::create_directories((root / e).parent_path());
            std::ofstream(root / e).put('\0');
        }
    }
    ~DevDir() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST(RenderMode, GraphicsDeviceFromTheDeviceFolder) {
    const struct {
        std::vector<std::string> entries;
        bool gpu;
    } cases[] = {
        {{}, false},                                   // a container or a virtual machine without one
        {{"dri/"}, false},                             // the folder without a node
        {{"dri/by-path/", "null", "fb0"}, false},      // neither a DRM node nor NVIDIA's
        {{"dri/renderD128"}, true},
        {{"dri/card0"}, true},
        {{"dri/card1", "dri/renderD129"}, true},
        {{"nvidia0", "nvidiactl"}, true},
    };
    for (const auto& c : cases) {
        DevDir dev(c.entries);
        EXPECT_EQ(gpu_device_present(dev.root.string()), c.gpu) << ::testing::PrintToString(c.entries);
    }
    EXPECT_FALSE(gpu_device_present("/nonexistent/vel-dev")) << "a missing folder holds no device";
}

}  // namespace
}  // namespace vel
