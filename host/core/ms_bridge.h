// The split-screen state kept by the host for the life of the process: the
// last project snapshot and playhead the main window published, and the edit
// commands the shadow windows posted back. Every access holds the one lock
// only for the copy or the update.
#pragma once

#include "result.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace vel {

struct MsBridge {
    std::mutex mu;
    std::string snap;
    struct Cmd {
        std::string role;  // the posting shadow's role, "" when it named none
        std::string text;
    };
    std::deque<Cmd> cmds;
    uint64_t snap_ver = 0;
    double t = 0;
    uint64_t t_ver = 0;
};

// Shadow windows may only carry these labels (one per detachable panel).
bool ms_label_allowed(const std::string& label);
// "tracks" for "vel_ms_tracks", "" when the label is not a shadow label.
std::string ms_role_of_label(const std::string& label);

// At most this many commands wait in the queue; later posts are refused.
inline constexpr size_t kMsCmdQueueMax = 2000;

CmdResult ms_publish_state(MsBridge& b, std::string&& snap, double t);
CmdResult ms_publish_play(MsBridge& b, double t);
// [snap, snap_ver, t, t_ver]; t is null when not finite. With `known_ver`
// equal to the current snap_ver the snapshot is null (nothing to copy).
CmdResult ms_pull_state(MsBridge& b, std::optional<double> known_ver);
CmdResult ms_post_cmd(MsBridge& b, std::string&& cmd);
CmdResult ms_pull_cmds(MsBridge& b);
// A panel docked: commands its shadow posted and nobody took are dropped.
void ms_drop_cmds_of(MsBridge& b, const std::string& role);

}  // namespace vel
