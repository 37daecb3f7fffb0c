// Writing and reading the files users keep.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vel {

// Writes `bytes` to `path` so that the file is never left half-written: a
// temporary file in the same folder is written, flushed and renamed over
// the target. Answers "" or the OS error text.
std::string write_file_atomic(const std::string& path, std::string_view bytes);

// Writes all of `bytes` to `fd`, a slice at a time (one large write into a
// file's page cache runs several times slower than the same bytes in
// slices of a megabyte). "" or the error text.
std::string write_fully(int fd, std::string_view bytes);

// Creates an empty temporary file beside `target`, named as
// write_file_atomic names its own, for a writer that fills it elsewhere
// (a download). Answers "" and the path in `temp`, or the OS error text.
std::string make_temp_beside(const std::string& target, std::string& temp);

// A temporary file beside `target` (as make_temp_beside makes it) holding
// `bytes`, written and flushed, for a target named only afterwards. Answers
// "" and the path in `temp`, or the OS error text (nothing is left then).
std::string write_temp_beside(const std::string& target, std::string_view bytes, std::string& temp);

// Flushes a filled temporary file and renames it over `target`. On failure
// the temporary file is removed. Answers "" or the OS error text.
std::string commit_temp(const std::string& temp, const std::string& target);

// How long a temporary file of write_file_atomic must have been left
// untouched before remove_stale_temps takes it for a leftover.
inline constexpr std::chrono::minutes kStaleTempAge{30};

// Removes what killed writes of `path` left beside it: regular files of this
// user named like write_file_atomic's temporary files of that very target
// (".<name>.vel-XXXXXX") and not modified for at least `min_age`. A write
// under way modifies its file as it goes; one stalled longer than that which
// wakes up later fails at its rename and reports it, the target keeping its
// last whole version. Never fails; answers the number removed.
int remove_stale_temps(const std::string& path, std::chrono::seconds min_age = kStaleTempAge);

// Reads a whole regular file (a FIFO, device or folder is refused at once,
// never waited on). Answers "" or the error text.
std::string read_file(const std::string& path, std::string& out, uint64_t max_bytes = UINT64_MAX);

// Reads the regular file `name` (one folder entry, no "/") of the folder
// `dir` without following a symbolic link: for folders that came with a
// project, whose entries may point anywhere.
std::string read_file_in(const std::string& dir, const std::string& name, std::string& out,
                         uint64_t max_bytes = UINT64_MAX);

// Opens the entry `name` of `dir` (one name, no path) for reading, never
// through a link and never waiting on a FIFO: `fd`, which the caller closes
// and checks for the kind of file it needs. "" or the error.
std::string open_entry(const std::string& dir, const std::string& name, int& fd);

// Opens the regular file `name` of `dir` as read_file_in does, for reading:
// `fd` (the caller closes it) and its length `size`. "" or the error.
std::string open_file_in(const std::string& dir, const std::string& name, int& fd, uint64_t& size);

// Copies the regular file `name` (one folder entry, opened as read_file_in
// opens it) to `target` the way write_file_atomic writes: a temporary file
// beside the target, filled in the kernel (a shared-extent clone where the
// file system offers one, else copy_file_range, else read and write),
// flushed and renamed. Answers "" or the error text; `size` gets the bytes
// copied.
std::string copy_file_in(const std::string& dir, const std::string& name, const std::string& target,
                         uint64_t& size);

// Reads the regular file at `path` without following a symbolic link in its
// last part and without waiting on a FIFO. Answers 0, or the errno: ELOOP
// for a link, EINVAL for something that is not a regular file.
int read_regular_nofollow(const std::string& path, std::string& out);

// The entries of a folder sorted by name (bytes: readdir order is arbitrary).
// Answers "" or the error text.
std::string list_dir_sorted(const std::filesystem::path& dir, std::vector<std::filesystem::directory_entry>& out);

// Whether the bytes are UTF-8 (U+0000 included).
bool is_valid_utf8(const std::string& s);
// Whether every byte is ASCII (below 0x80).
bool is_ascii(std::string_view s);

}  // namespace vel
