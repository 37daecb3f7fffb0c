// Reading a character model's folder whole for the page.
#pragma once

#include "commands.h"

#include <cstdint>
#include <string>

namespace vel {

struct ModelReadLimits {
    std::uint64_t max_file_bytes = 20971520;      // larger files are skipped and reported
    std::size_t max_files = 5000;                 // more files: an error
    std::uint64_t max_total_bytes = 314572800;    // more bytes in all: an error
};

// read_model_dir {dir} → [{name, text: null, b64}]: every regular file below
// `dir`, depth-first, the entries of each folder sorted by name (consumers
// take "the first .model3.json" and the like, so the order must not depend on
// the file system). Names are relative to `dir` with "/" between parts; a "\"
// inside a name is an ordinary character on Linux and stays. Symbolic links
// and anything but regular files and folders are skipped. A file over the
// size cap comes back as {name, text: null, b64: null, skipped: "size",
// size} so that consumers can say why it is missing instead of calling it
// absent. Errors: "目录不存在或不可读", the count and total limits, a read
// failure, the system's text, "目录下没有文件" when no file was taken.
CmdResult read_model_dir(const std::string& dir, const ModelReadLimits& limits = {});

}  // namespace vel
