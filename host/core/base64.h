// Standard base64 (RFC 4648 alphabet, "=" padding). Used by the host's asset
// folder and by the web process's module, which turns stored media into the
// text of data URLs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vel {

// The length of the base64 of n bytes.
constexpr size_t base64_length(size_t n) { return (n + 2) / 3 * 4; }

// Writes the base64_length(n) symbols of the n bytes at `in` to `out`.
void base64_encode_to(char* out, const unsigned char* in, size_t n);
// Appends the base64 of `bytes` to `out`.
void base64_append(std::string& out, std::string_view bytes);
std::string base64_encode(std::string_view bytes);

// Decodes strictly: padding required, no white space, unused bits of the
// last symbol zero. Answers "" or the decoder's error.
std::string base64_decode(std::string_view in, std::string& out);

}  // namespace vel
