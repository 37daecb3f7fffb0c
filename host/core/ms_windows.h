// Split-screen windows: what the window commands ask of the shell, the
// commands themselves, the watchdog that looks after a new shadow window and
// the diagnostic log `ms_debug.log`. Nothing here touches GTK: the desktop
// shell implements MsWindows on its main thread, the test server with a
// plain list.
#pragma once

#include "ms_bridge.h"
#include "result.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vel {

struct MsWindowRequest {
    std::string label;
    double x = 0, y = 0, width = 0, height = 0;
    std::string title;
};

// Window operations; each may be called from any thread.
class MsWindows {
public:
    virtual ~MsWindows() = default;
    // Every open window: label and address (or the error text when the
    // address cannot be read).
    virtual std::vector<std::pair<std::string, std::string>> list() = 0;
    // Builds a shadow window on the app origin; "" on success, else the
    // error text. Answers once the window exists.
    virtual std::string build(const MsWindowRequest& req) = 0;
    // true when closed, false when there is none; an error text otherwise.
    virtual std::optional<bool> close(const std::string& label, std::string& error) = 0;
    virtual bool exists(const std::string& label) = 0;
    virtual void focus(const std::string& label) = 0;
    // "pos=… size=…" in physical pixels, or an error text.
    virtual std::string geometry(const std::string& label) = 0;
    // false when the window is gone.
    virtual bool title_and_url(const std::string& label, std::string& title, std::string& url) = 0;
    virtual void navigate(const std::string& label, const std::string& url) = 0;
    // The app origin, e.g. "vellora://app".
    virtual std::string app_origin() = 0;
};

// The log file: the per-user data folder, else beside the program, else the
// current folder.
std::string ms_log_path();

// Shortest decimal form of a number for the log (1040, 12.5).
std::string ms_num(double v);

// Whether a window address belongs to the app origin (scheme and host
// compared after parsing, not as a substring).
bool ms_on_app_origin(const std::string& url, const std::string& origin);

struct MsWatchdogTiming {
    int rounds = 20;
    int sleep_ms = 250;
};

// The window commands. `ms_open_window` starts a watchdog thread for the new
// window and answers without waiting for it.
CmdResult ms_open_window(MsWindows* wins, const MsWindowRequest& req, const std::string& log_path,
                         MsWatchdogTiming timing = {});
CmdResult ms_close_window(MsWindows* wins, MsBridge& bridge, const std::string& label);
CmdResult ms_window_exists(MsWindows* wins, const std::string& label);

// The watchdog body (run on its own thread by ms_open_window; tests call it
// directly).
void ms_window_watchdog(MsWindows& wins, const std::string& label, const std::string& log_path,
                        MsWatchdogTiming timing);

}  // namespace vel
