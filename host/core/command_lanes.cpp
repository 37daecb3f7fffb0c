#include "command_lanes.h"

#include <algorithm>

namespace vel {
namespace {

// Every command of the dispatcher table, by lane. A new command is added
// here too (the dispatcher test checks that both tables name the same set).
//
//   command                  lane   why
//   kv_save                  quick  key-value store
//   kv_del                   quick  key-value store
//   kv_load_all              quick  key-value store (start-up)
//   exe_dir                  quick  small query
//   default_projects_dir     quick  small query
//   user_media_dir           quick  small query
//   open_external            quick  hands an address to the system, no wait
//   save_asset               quick  one medium into the asset folder
//   load_asset               quick  asset read
//   save_asset_bytes         quick  one medium into the asset folder, as bytes
//   save_asset_batch         quick  several media into the asset folder, as bytes
//   load_asset_bytes         quick  asset read, as bytes
//   fill_asset_refs          quick  asset reads, put into the text naming them
//   copy_assets              slow   copies media between asset folders
//   save_asset_meta          quick  asset metadata
//   save_refs                quick  asset references (keys only)
//   ensure_asset_db          quick  opens the asset index
//   query_assets             quick  asset query
//   query_orphans            quick  asset query
//   kit_media_info           quick  asset query (keys only)
//   ms_post_cmd              quick  split-screen message
//   ms_pull_cmds             quick  split-screen message
//   ms_pull_state            quick  split-screen message
//   ms_publish_state         quick  split-screen message
//   ms_publish_play          quick  split-screen message
//   ms_window_exists         quick  split-screen query
//   ms_close_window          quick  split-screen window
//   ms_open_window           slow   opens a window on the main thread
//   pick_save_path           slow   dialog
//   pick_open_path           slow   dialog
//   pick_export_dir          slow   dialog
//   save_velproj             slow   project file
//   load_velproj             slow   project file
//   write_kit_files          slow   export
//   export_player_kit        slow   export
//   write_kit_part           slow   export (copies stored media)
//   sign_exported_exe        slow   signing
//   read_webgal_txts         slow   reads a WebGAL folder
//   read_model_dir           slow   model folder
//   ffmpeg_probe             slow   ffmpeg
//   ffmpeg_trim_audio        slow   ffmpeg
//   ffmpeg_transcode_video   slow   ffmpeg
//   mirror_scan              slow   mirror folder
//   mirror_read_b64          slow   mirror folder
//   mirror_write_b64         slow   mirror folder
//   mirror_make_dirs         slow   mirror folder
//   check_api_update         slow   update check (network)
//   check_local_update       slow   update check
const std::vector<std::string> kSlow = {
    "ms_open_window",   "pick_save_path",    "pick_open_path",    "pick_export_dir",
    "save_velproj",     "load_velproj",      "write_kit_files",   "export_player_kit",
    "sign_exported_exe", "read_webgal_txts", "read_model_dir",    "ffmpeg_probe",
    "ffmpeg_trim_audio", "ffmpeg_transcode_video", "mirror_scan", "mirror_read_b64",
    "mirror_write_b64", "mirror_make_dirs",  "check_api_update",  "check_local_update",
    "copy_assets",      "write_kit_part",
};

const std::vector<std::string> kQuick = {
    "kv_save",       "kv_del",        "kv_load_all",      "exe_dir",          "default_projects_dir",
    "open_external", "save_asset",    "load_asset",       "save_asset_meta",  "save_refs",
    "ensure_asset_db", "query_assets", "query_orphans",   "ms_post_cmd",      "ms_pull_cmds",
    "ms_pull_state", "ms_publish_state", "ms_publish_play", "ms_window_exists", "ms_close_window",
    "save_asset_bytes", "load_asset_bytes", "user_media_dir", "kit_media_info", "fill_asset_refs",
    "save_asset_batch",
};

}  // namespace

Lane command_lane(std::string_view name) {
    return std::find(kSlow.begin(), kSlow.end(), name) != kSlow.end() ? Lane::slow : Lane::quick;
}

const std::vector<std::string>& slow_lane_commands() { return kSlow; }

const std::vector<std::string>& quick_lane_commands() { return kQuick; }

}  // namespace vel
