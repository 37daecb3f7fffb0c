// The split-screen state kept by the host for the life of the process.
#pragma once

#include <mutex>

namespace vel {

struct MsBridge {
    std::mutex mu;
};

}  // namespace vel
