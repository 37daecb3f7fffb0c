// Writing what an export produces: kit files under a chosen folder, and the
// game kit with the player program (carried inside the host) and the
// author's icon.
#pragma once

#include "commands.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The bytes of the game player program, built with the host and carried
// inside it.
std::string_view embedded_player();

// The export's sub-folder: the nine characters \ / : * ? " < > | removed,
// then every ".." removed; "导出" when nothing is left.
std::string sanitize_kit_sub(std::string_view sub);

// A kit file's name as a path under the target folder ("\" read as "/",
// leading "/" dropped), or nullopt when the file is skipped: a name holding
// ".." or ":" anywhere.
std::optional<std::string> kit_file_rel(std::string_view name);

// The player program's file name from the name the page asks for (its
// Windows form, "<title>.exe"): the nine characters removed, white space and
// trailing dots trimmed, a final ".exe" (any letter case) dropped and
// trimmed again; "game" when nothing is left.
std::string player_exe_name(std::string_view player_name);

// The folder a kit is written into (root / sanitized sub), or an error text:
// the same check write_kit_files makes.
std::string kit_target_dir(const std::string& root, const std::string& sub, std::string& out);

// write_kit_files {root, sub, files} → number of files written.
CmdResult write_kit_files(const std::string& root, const std::string& sub, const std::vector<KitFile>& files);

// export_player_kit {root, sub, playerName, files, iconB64} → number of kit
// files written (the player not counted). `player` is the program to write.
CmdResult export_player_kit(const std::string& root, const std::string& sub, const std::string& player_name,
                            const std::vector<KitFile>& files, const std::optional<std::string>& icon_b64,
                            std::string_view player);

}  // namespace vel
