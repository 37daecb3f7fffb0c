// Per-user folders of the editor. They follow the XDG variables, so a test
// isolates them by setting XDG_DATA_HOME.
#pragma once

#include <string>

namespace vel {

inline constexpr const char* kAppFolder = "vellora-editor";

// $XDG_DATA_HOME/vellora-editor (created when missing). Holds kv.db and the
// web view's own data.
std::string user_data_dir();
// Where the web view keeps browser storage and IndexedDB.
std::string webview_data_dir();
// The web view's cache.
std::string webview_cache_dir();
// Where the media of a project not saved to a file yet are kept, as an asset
// folder of its own ($XDG_DATA_HOME/vellora-editor/media).
std::string user_media_dir();

}  // namespace vel
