// The host's script API text for one window.
#pragma once

#include <string>

namespace vel {

// `base` is the absolute prefix that command requests are posted under
// ("vellora://app/" in the desktop shell).
// `update_api` / `update_server` are the installation's update addresses
// ('' when none is configured).
std::string host_api_script(const std::string& base, const std::string& token, const std::string& label,
                            const std::string& update_api = "", const std::string& update_server = "");

// Whether a window with this label may use the shell operations (window
// close/destroy, message boxes): "main" and the split-screen windows.
bool shell_ops_admitted(const std::string& label);

// A fresh random token for command requests.
std::string make_token();

}  // namespace vel
