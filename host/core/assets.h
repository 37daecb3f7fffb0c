// The page assets compiled into the program, stored Brotli-compressed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

struct EmbeddedAsset {
    const char* path;  // "/index.html"
    const unsigned char* data;  // Brotli stream
    size_t size;
    size_t raw_size;
};

// The asset served under `path` (a path on the app origin, query and fragment
// already removed), or nullptr.
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// The asset's bytes, decompressed. Empty optional when the stored stream is
// damaged.
std::optional<std::string> asset_bytes(const EmbeddedAsset& asset);

// Content type for a file name by its extension.
const char* content_type_for(std::string_view path);

}  // namespace vel
