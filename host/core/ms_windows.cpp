/*
 * Opens, watches and closes the shadow windows through the MsWindows interface, and logs each
 * opening. ms_open_window starts the log afresh, builds the window and hands it to
 * ms_window_watchdog on its own thread, which appends its steps while it waits for the page to
 * show its title. Closing also clears the window's waiting commands from the MsBridge. Without an
 * MsWindows object the three commands fail with the same message.
 */
#include "ms_windows.h"

#include "paths.h"

#include <glib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace vel {

namespace {

constexpr const char* kNoHost = "分屏窗口只能在桌面版中打开";

// Opening with trunc replaces the file, so each window opening begins a new log; the watchdog uses
// append to keep what is there.
void write_file(const std::string& path, const std::string& text, bool append) {
    std::ofstream out(path, append ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
    if (out) out << text;  // log failures never fail a command
}

void append_line(const std::string& path, const std::string& line) { write_file(path, line + "\n", true); }

std::string program_dir() {
    gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (!exe) return "";
    gchar* dir = g_path_get_dirname(exe);
    std::string out = dir ? dir : "";
    g_free(dir);
    g_free(exe);
    return out;
}

}  // namespace

// Tries the user data folder if it exists, then the folder of the running program, then a bare
// name in the current directory.
std::string ms_log_path() {
    std::string dir = user_data_dir();
    if (dir.empty() || !g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) dir = program_dir();
    if (dir.empty()) return "ms_debug.log";
    return dir + "/ms_debug.log";
}

// Whole numbers are printed as integers; the loop below would write 800 as "8e+02".
std::string ms_num(double v) {
    if (std::isfinite(v) && v == static_cast<double>(static_cast<long long>(v)) && std::abs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    char buf[64];
    // Finds the fewest digits that read back as the same double: 0.1 stops at one digit, 1234.5 at
    // five. 17 digits suffice for any finite double. NaN never equals itself, so it runs through
    // all rounds and leaves the text of the last.
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    return buf;
}

// Compares scheme and host without regard to ASCII case. A URL that does not parse or has no host,
// such as about:blank, counts as not on the origin.
bool ms_on_app_origin(const std::string& url, const std::string& origin) {
    if (url.empty()) return false;
    GUri* u = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    GUri* o = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr);
    bool same = false;
    if (u && o) {
        const char* us = g_uri_get_scheme(u);
        const char* os = g_uri_get_scheme(o);
        const char* uh = g_uri_get_host(u);
        const char* oh = g_uri_get_host(o);
        same = us && os && g_ascii_strcasecmp(us, os) == 0 && uh && oh && g_ascii_strcasecmp(uh, oh) == 0;
    }
    if (u) g_uri_unref(u);
    if (o) g_uri_unref(o);
    return same;
}

CmdResult ms_open_window(MsWindows* wins, const MsWindowRequest& req, const std::string& log_path,
                         MsWatchdogTiming timing) {
    if (!wins) return CmdResult::failure(kNoHost);
    std::ostringstream head;
    for (const auto& [label, url] : wins->list()) head << "  existing win label=" << label << " url=" << url << "\n";
    head << "ms_open_window label=" << req.label << " url=External(" << wins->app_origin() << ") req_pos=("
         << ms_num(req.x) << "," << ms_num(req.y) << ") req_size=(" << ms_num(req.width) << ","
         << ms_num(req.height) << ")\n";
    // Written before the build so that the log shows the request even if build never returns. The
    // later writes replace the file and therefore repeat `head`.
    write_file(log_path, head.str(), false);

    std::string error;
    if (!ms_label_allowed(req.label)) error = "不支持的分屏窗口标签：" + req.label;
    else error = wins->build(req);
    if (!error.empty()) {
        write_file(log_path, head.str() + "BUILD-ERR " + error + "\n", false);
        return CmdResult::failure(error);
    }
    // Must be written before the thread starts, since this truncating write would erase lines the
    // watchdog had already appended.
    write_file(log_path, head.str() + "BUILD-OK\n", false);
    std::string label = req.label;
    // The detached thread keeps the raw `wins` pointer, so that object must outlive the watchdog.
    // The label and path are copied because the caller's strings may be gone by then.
    std::thread([wins, label, log_path, timing] { ms_window_watchdog(*wins, label, log_path, timing); }).detach();
    return CmdResult::success();
}

// Blocks for up to rounds × sleep_ms, plus the window calls, so it needs a thread of its own. It
// ends early once the window is gone or its title contains "分屏".
void ms_window_watchdog(MsWindows& wins, const std::string& label, const std::string& log_path,
                        MsWatchdogTiming timing) {
    if (!wins.exists(label)) {
        append_line(log_path, "STEP no-window-after-build");
        return;
    }
    append_line(log_path, "STEP focus-begin");
    wins.focus(label);
    append_line(log_path, "STEP focus-done");
    append_line(log_path, "STEP geom " + wins.geometry(label));
    bool navigated = false;
    const std::string origin = wins.app_origin();
    for (int round = 0; round < timing.rounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timing.sleep_ms));
        std::string title, url;
        if (!wins.title_and_url(label, title, url)) return;
        append_line(log_path, "poll#" + std::to_string(round) + " title=" + title + " url=" + url);
        if (title.find("分屏") != std::string::npos) return;
        // A window that is blank or off the app's origin is sent to the main window's URL. The
        // flag is set before that URL is looked up, so there is one attempt at most, even when the
        // main window has none to give.
        if (!navigated && (url.empty() || url == "about:blank" || !ms_on_app_origin(url, origin))) {
            navigated = true;
            std::string main_title, main_url;
            if (wins.title_and_url("main", main_title, main_url) && !main_url.empty()) {
                append_line(log_path, "STEP force-navigate " + main_url);
                wins.navigate(label, main_url);
            }
        }
    }
}

CmdResult ms_close_window(MsWindows* wins, MsBridge& bridge, const std::string& label) {
    if (!wins) return CmdResult::failure(kNoHost);
    // What the docked panel's shadow posted and nobody took is stale now.
    ms_drop_cmds_of(bridge, ms_role_of_label(label));
    // A label that is no shadow label answers false and not an error. The drop above did nothing
    // for it, because its role is "".
    if (!ms_label_allowed(label)) return CmdResult::success(false);
    std::string error;
    auto closed = wins->close(label, error);
    // An empty optional means the close failed and `error` says why; otherwise the bool inside is
    // the answer. The commands stay dropped in both cases.
    if (!closed) return CmdResult::failure(error);
    return CmdResult::success(*closed);
}

CmdResult ms_window_exists(MsWindows* wins, const std::string& label) {
    if (!wins) return CmdResult::failure(kNoHost);
    return CmdResult::success(wins->exists(label));
}

}  // namespace vel
