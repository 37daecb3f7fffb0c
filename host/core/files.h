// Writing and reading the files users keep.
#pragma once

#include <string>

namespace vel {

// Writes `bytes` to `path` so that the file is never left half-written: a
// temporary file in the same folder is written, flushed and renamed over
// the target. Answers "" or the OS error text.
std::string write_file_atomic(const std::string& path, const std::string& bytes);

// Reads a whole file. Answers "" or the OS error text.
std::string read_file(const std::string& path, std::string& out);

bool is_valid_utf8(const std::string& s);

}  // namespace vel
