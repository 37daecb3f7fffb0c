// The disk mirror of the asset library: an ordinary folder of the author's
// (root / sub-folder) that the page keeps in step with the library. These
// commands only ever touch what lies below the mirror folder:
//
// - every path the page names is cleaned by clean_rel_parts (mirror_path.h);
// - folders below the mirror folder are walked one part at a time with
//   openat(O_NOFOLLOW), so a symbolic link inside the mirror (to a folder or a
//   file) never leads a read or a write outside it;
// - a file is written to a temporary file created O_CREAT|O_EXCL|O_NOFOLLOW in
//   its folder, flushed, and linked to its name only when nothing is there, so
//   an existing file is never overwritten and no half-written file is left;
// - the scan lists regular files only and skips an entry it cannot read (the
//   row carries an `error`) instead of giving up.
//
// Bodies run on the command thread, never on the GTK main thread.
#pragma once

#include "result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// Files larger than this never enter the scan and are not read.
inline constexpr uint64_t kMirrorMaxFile = 314572800;  // 300 MiB

// Creates the mirror folder and the listed folders below it; answers the
// number of folders that did not exist before.
CmdResult mirror_make_dirs(const std::string& root, const std::string& sub, const std::vector<std::string>& folders);
// [{rel, name, size}] of the regular files below the mirror folder, sorted by
// the bytes of `rel`. [] when the mirror folder does not exist (nothing is
// created). An entry that could not be read is a row {rel, name, size: 0,
// error}.
CmdResult mirror_scan(const std::string& root, const std::string& sub);
// A file below the mirror folder as a data URL.
CmdResult mirror_read_b64(const std::string& root, const std::string& sub, const std::string& rel);
// Writes the data URL's bytes to a new file; false when something already
// exists there (it is left as it is).
CmdResult mirror_write_b64(const std::string& root, const std::string& sub, const std::string& rel,
                           const std::string& data_url);

// The MIME type for a file extension (ASCII letter case ignored).
std::string mirror_mime_for_ext(std::string_view ext);

}  // namespace vel
