/*
 * Passes state between the main window and its shadows through one MsBridge. Snapshots and
 * playhead times overwrite the previous value and raise a version number, which lets a puller tell
 * what changed. Commands go the other way through a bounded queue that a pull empties. JSON
 * parsing and the freeing of old data are kept outside the lock so that other callers wait less.
 */
#include "ms_bridge.h"

#include <cmath>

namespace vel {

namespace {
constexpr const char* kRoles[] = {"tracks", "library", "preview"};
constexpr const char* kPrefix = "vel_ms_";
}  // namespace

// The rfind with position 0 is a starts-with test. The rest must equal a listed role exactly:
// "vel_ms_tracks" gives "tracks", "vel_ms_tracks2" gives "".
std::string ms_role_of_label(const std::string& label) {
    if (label.rfind(kPrefix, 0) != 0) return "";
    std::string role = label.substr(std::char_traits<char>::length(kPrefix));
    for (const char* r : kRoles) {
        if (role == r) return role;
    }
    return "";
}

bool ms_label_allowed(const std::string& label) { return !ms_role_of_label(label).empty(); }

CmdResult ms_publish_state(MsBridge& b, std::string&& snap, double t) {
    std::string old;
    uint64_t ver;
    {
        std::lock_guard<std::mutex> lock(b.mu);
        old.swap(b.snap);
        b.snap = std::move(snap);
        b.snap_ver++;
        b.t = t;
        // A snapshot brings its own playhead, so both versions rise; ms_publish_play raises only
        // t_ver and leaves pullers' snapshots current.
        b.t_ver++;
        ver = b.snap_ver;
    }
    // The previous snapshot (media included) is freed outside the lock.
    return CmdResult::success(ver);
}

CmdResult ms_publish_play(MsBridge& b, double t) {
    std::lock_guard<std::mutex> lock(b.mu);
    b.t = t;
    b.t_ver++;
    return CmdResult::success(b.t_ver);
}

CmdResult ms_pull_state(MsBridge& b, std::optional<double> known_ver) {
    Json out = Json::array();
    std::lock_guard<std::mutex> lock(b.mu);
    // The finite and sign tests come before the cast, since converting NaN or a negative number to
    // uint64_t is undefined. Version 0 means nothing was published yet, so known_ver 0 still gets
    // the empty string and not null. After three publishes, known_ver 3 gets null and 2 gets the
    // text.
    bool unchanged = known_ver && std::isfinite(*known_ver) && *known_ver >= 0 &&
                     static_cast<uint64_t>(*known_ver) == b.snap_ver && b.snap_ver > 0;
    if (unchanged) out.push_back(nullptr);
    else out.push_back(b.snap);
    out.push_back(b.snap_ver);
    if (std::isfinite(b.t)) out.push_back(b.t);
    else out.push_back(nullptr);
    out.push_back(b.t_ver);
    return CmdResult::success(std::move(out));
}

CmdResult ms_post_cmd(MsBridge& b, std::string&& cmd) {
    // The role lets a dock drop what its shadow left behind; a text that is
    // not a command object still queues (the main window skips it).
    std::string role;
    // The false turns off exceptions: bad JSON yields a discarded value that is no object, and the
    // role stays "". The parse must come before `cmd` is moved into the queue.
    Json parsed = Json::parse(cmd, nullptr, false);
    if (parsed.is_object()) {
        auto it = parsed.find("role");
        if (it != parsed.end() && it->is_string()) role = it->get<std::string>();
    }
    std::lock_guard<std::mutex> lock(b.mu);
    if (b.cmds.size() >= kMsCmdQueueMax) return CmdResult::failure("分屏命令队列已满，请稍后再试");
    b.cmds.push_back({std::move(role), std::move(cmd)});
    return CmdResult::success();
}

CmdResult ms_pull_cmds(MsBridge& b) {
    std::deque<MsBridge::Cmd> taken;
    {
        std::lock_guard<std::mutex> lock(b.mu);
        // Swapping takes the whole queue in one step, so each command reaches a single pull, in
        // posting order.
        taken.swap(b.cmds);
    }
    Json out = Json::array();
    for (auto& c : taken) out.push_back(std::move(c.text));
    return CmdResult::success(std::move(out));
}

void ms_drop_cmds_of(MsBridge& b, const std::string& role) {
    // Commands without a role are stored under "", so an empty role would otherwise delete all of
    // those.
    if (role.empty()) return;
    std::lock_guard<std::mutex> lock(b.mu);
    std::erase_if(b.cmds, [&](const MsBridge::Cmd& c) { return c.role == role; });
}

}  // namespace vel
