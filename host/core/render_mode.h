// How the web views draw: with the GL compositor where a graphics device is
// there to run it, without it where GL would be drawn by the CPU.
#pragma once

#include <string>

namespace vel {

// True when `dev_dir` (normally /dev) holds a device OpenGL draws with: a DRM
// node (dri/renderD*, dri/card*) or the NVIDIA driver's nvidia0. Without one
// every GL drawing runs on the CPU (llvmpipe and the like), where WebKit's
// compositor costs far more than it saves: the first frame of the editor
// comes hundreds of milliseconds later and updates lag behind the page.
bool gpu_device_present(const std::string& dev_dir = "/dev");

}  // namespace vel
