// The arguments of every program command, decoded from the page's JSON, and
// the bodies of the commands owned by the host layer itself. Bodies of other
// concerns live in their own files and are declared in their own headers.
#pragma once

#include "result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class HostEnv;

// One file of an export or of a folder read. On writing, `text` wins when
// both are set and a row with neither is skipped.
struct KitFile {
    std::string name;
    std::optional<std::string> text;
    std::optional<std::string> b64;
};

void to_json(Json& j, const KitFile& f);

// ---- host layer ----

// The folder that holds the running program file.
CmdResult exe_dir();
// Computes the parent folder of `program_path` ("" when it has none).
std::string parent_folder_text(const std::string& program_path);

// XDG Documents + "VelloraProjects", created when missing.
CmdResult default_projects_dir();
// The folder keeping the media of projects not saved to a file yet.
CmdResult user_media_dir_cmd();
// The projects folder: "VelloraProjects" in the documents folder, or in the
// home folder when there is none. projects_dir_path() also creates it.
std::string projects_dir_in(const char* documents, const std::string& home);
std::string projects_dir_path();

// Vets the target and hands it to the system's default handler.
CmdResult open_external(const std::string& url, HostEnv& env);
// Why `url` may not be opened, or "" when it may (http:, https:, mailto: or an
// existing local folder).
std::string open_external_refusal(const std::string& url);

}  // namespace vel
