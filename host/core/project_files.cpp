#include "project_files.h"

#include "files.h"
#include "host_env.h"
#include "json_text.h"
#include "result.h"

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vel {
namespace {

CmdResult dialog_answer(const DialogOutcome& o) {
    if (!o.error.empty()) return CmdResult::failure(o.error);
    if (!o.path) return CmdResult::success(nullptr);
    return CmdResult::success(to_valid_utf8(*o.path));
}

}  // namespace

CmdResult save_velproj(const std::string& path, const std::string& content) {
    // A project file that is a link to the real one: the save goes to the
    // link's target (resolved once, here), so the link stays a link and the
    // target is the file that changes; the temporary file sits in the
    // target's folder so that the rename stays atomic.
    std::string target = path;
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path real = fs::weakly_canonical(fs::path(path), ec);
        if (ec || real.empty()) return CmdResult::failure(io_err_text(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
        target = real.string();
    }
    std::string err = write_file_atomic(target, content);
    if (!err.empty()) return CmdResult::failure(err);
    // What earlier saves of this file that were killed mid-write left beside
    // it: this save replaced the file whole, so they go at once.
    remove_stale_temps(target, std::chrono::seconds(0));
    return CmdResult::success();
}

CmdResult load_velproj(const std::string& path) {
    // A FIFO or device is refused at once instead of holding the command
    // thread; a link to a regular file is read as the user chose it.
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
