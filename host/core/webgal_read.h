// Reading a folder of WebGAL scene scripts for the import.
#pragma once

#include "commands.h"

#include <cstdint>
#include <string>

namespace vel {

struct WebgalReadLimits {
    std::uint64_t max_file_bytes = 5242880;          // larger files are left out
    std::size_t max_files = 20000;                    // more scripts: an error
    std::uint64_t max_total_bytes = 256ull << 20;     // more text in all: an error
    std::size_t max_depth = 64;                       // deeper folders are not entered
};

// read_webgal_txts {dir} → [{name, text, b64: null}]: every ".txt" file below
// `dir` (depth-first, entries sorted by name at each level, symbolic links
// and anything but regular files skipped, names that are not UTF-8 skipped,
// files over the size limit skipped), decoded as UTF-8 with invalid bytes as
// U+FFFD; rows whose name ends with "start.txt" (any case) first, the rest in
// walk order. Names are relative to `dir` with "/" separators.
CmdResult read_webgal_txts(const std::string& dir, const WebgalReadLimits& limits = {});

}  // namespace vel
