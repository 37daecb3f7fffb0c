// Which command thread runs a command. Quick commands (the key-value store,
// asset reads and writes, small queries, split-screen messages) never wait
// behind long ones (dialogs, project files, exports, ffmpeg, the mirror
// folder, model folders, update checks, signing). Each lane keeps the
// arrival order of its own commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vel {

enum class Lane { quick, slow };

// The lane of a command by name; a name not in the table (it answers
// "not found" at once) runs in the quick lane.
Lane command_lane(std::string_view name);

// The names of the slow lane, for the page's command client (which keeps
// one ordered queue per lane as the host does).
const std::vector<std::string>& slow_lane_commands();

// The quick lane's names as listed (a check that every command has a lane).
const std::vector<std::string>& quick_lane_commands();

}  // namespace vel
