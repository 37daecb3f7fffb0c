/*
 * Finds a page asset in a table built into the program, unpacks its Brotli stream and picks a
 * content type from the file extension. A caller looks up the path first and hands the entry it
 * gets to asset_bytes. The entry points into the static table and is never freed; the unpacked
 * bytes are a fresh string on each call, since nothing is cached here.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace vel {

// Generated at build time.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const size_t kEmbeddedAssetCount;

const EmbeddedAsset* find_embedded_asset(std::string_view path) {
    for (size_t i = 0; i < kEmbeddedAssetCount; ++i) {
        // Exact, case-sensitive match on the whole path, leading slash included: "/index.html" is
        // found, "index.html" is not.
        if (path == kEmbeddedAssets[i].path) return &kEmbeddedAssets[i];
    }
    return nullptr;
}

std::optional<std::string> asset_bytes(const EmbeddedAsset& asset) {
    std::string out(asset.raw_size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written. A stream longer than
    // raw_size fails to decode, and a shorter one is caught by the comparison below.
    size_t decoded = out.size();
    auto rc = BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.raw_size) return std::nullopt;
    return out;
}

const char* content_type_for(std::string_view path) {
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    // A final dot gives an empty extension, which matches no row and takes the fallback type.
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    struct Row { const char* ext; const char* type; };
    static const Row rows[] = {
        {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"}, {"json", "application/json; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"}, {"svg", "image/svg+xml"},
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"webp", "image/webp"}, {"ico", "image/x-icon"}, {"bmp", "image/bmp"},
        {"mp3", "audio/mpeg"}, {"ogg", "audio/ogg"}, {"wav", "audio/wav"}, {"m4a", "audio/mp4"},
        {"aac", "audio/aac"}, {"opus", "audio/ogg"}, {"flac", "audio/flac"},
        {"mp4", "video/mp4"}, {"webm", "video/webm"},
        {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
        {"wasm", "application/wasm"},
    };
    for (const auto& r : rows) {
        if (ext == r.ext) return r.type;
    }
    return "application/octet-stream";
}

}  // namespace vel
