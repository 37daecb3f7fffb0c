#include "project_files.h"

#include "files.h"
#include "host_env.h"
#include "json_text.h"

namespace vel {
namespace {

CmdResult dialog_answer(const DialogOutcome& o) {
    if (!o.error.empty()) return CmdResult::failure(o.error);
    if (!o.path) return CmdResult::success(nullptr);
    return CmdResult::success(to_valid_utf8(*o.path));
}

}  // namespace

CmdResult save_velproj(const std::string& path, const std::string& content) {
    std::string err = write_file_atomic(path, content);
    if (!err.empty()) return CmdResult::failure(err);
    // What earlier saves that were killed mid-write left beside the file.
    remove_stale_temps(path);
    return CmdResult::success();
}

CmdResult load_velproj(const std::string& path) {
    std::string text;
    std::string err = read_file(path, text);
    if (!err.empty()) return CmdResult::failure(err);
    if (!is_valid_utf8(text)) return CmdResult::failure("stream did not contain valid UTF-8");
    return CmdResult::success(std::move(text));
}

CmdResult pick_save_path(const std::string& default_name, HostEnv& env) {
    return dialog_answer(env.pick_save_path(default_name));
}

CmdResult pick_open_path(HostEnv& env) { return dialog_answer(env.pick_open_path()); }

CmdResult pick_export_dir(HostEnv& env) { return dialog_answer(env.pick_folder()); }

}  // namespace vel
