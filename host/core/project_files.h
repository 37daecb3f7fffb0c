// Project files and the native dialogs that choose them.
#pragma once

#include "result.h"

#include <string>

namespace vel {

class HostEnv;

CmdResult save_velproj(const std::string& path, const std::string& content);
CmdResult load_velproj(const std::string& path);
CmdResult pick_save_path(const std::string& default_name, HostEnv& env);
CmdResult pick_open_path(HostEnv& env);
CmdResult pick_export_dir(HostEnv& env);

}  // namespace vel
