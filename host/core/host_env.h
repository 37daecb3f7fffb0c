// What command bodies may ask of the process around them: native dialogs,
// windows and the system's link handler. The desktop shell implements it with
// GTK on the main thread; the test server and the unit tests bring their own.
#pragma once

#include <optional>
#include <string>

namespace vel {

struct MsBridge;
class MsWindows;

// Outcome of a native dialog: a chosen path, a cancel (nullopt path and empty
// error), or a failure (error text set).
struct DialogOutcome {
    std::optional<std::string> path;
    std::string error;
};

class HostEnv {
public:
    virtual ~HostEnv() = default;

    // Hands a vetted address or folder to the system's default handler without
    // a shell and without waiting. Answers an error text, or "" on success.
    virtual std::string launch_default_handler(const std::string& target) = 0;

    virtual DialogOutcome pick_save_path(const std::string& default_name) = 0;
    virtual DialogOutcome pick_open_path() = 0;
    virtual DialogOutcome pick_folder() = 0;

    // The split-screen state kept for the life of the process.
    virtual MsBridge& bridge() = 0;

    // The split-screen window operations, or null where there are no
    // windows to make.
    virtual MsWindows* windows() { return nullptr; }
};

}  // namespace vel
