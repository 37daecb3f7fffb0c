// The game export without carrying media through the page: the host answers
// which media of the asset folder it holds as plain bytes, and writes a kit
// file in parts, each part a list of pieces (texts the page sends, and
// stored media the host reads from the asset folder itself), so that no
// request ever holds the whole game.
#pragma once

#include "result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// A medium of the asset folder as the folder gives it back: the file's name
// inside the folder, its MIME type as load_asset writes it, and its size.
struct StoredMedium {
    std::string file;
    std::string mime;
    uint64_t size = 0;
};

// Looks up `key` in the asset folder `dir`: its index row and its file, a
// regular file of the folder itself (never a link). "" and `out`, or why
// the folder cannot give it.
std::string find_stored_medium(const std::string& dir, const std::string& key, StoredMedium& out);

// kit_media_info {dir, keys} → {key: {mime, size}} for every key the folder
// holds; keys it lacks (and an empty or missing folder) are left out.
CmdResult kit_media_info(const std::string& dir, const std::vector<std::string>& keys);

// One piece of a kit file part: a text written as it is, or a medium
// written as its bytes or as the data URL "data:<mime>;base64,<payload>" —
// a stored medium of an asset folder (as load_asset gives it), or bytes the
// page sent with their MIME type.
struct KitPiece {
    enum class Kind { text, bytes, data_url } kind = Kind::text;
    std::string text;  // kind text
    std::string dir;   // the asset folder (bytes, data_url)
    std::string key;   // the medium's key (bytes, data_url)
    // Sent bytes in place of a stored medium (valid while the request is),
    // with their MIME type for a data URL.
    bool sent = false;
    std::string_view bytes;
    std::string mime;
};

// The pieces of a request ([{text}|{asset, dir, as}|{bytes, mime, as}], `as`
// "bytes" or "dataUrl"), or an error text in `err`. `bytes_of` gives the
// bytes a binary value stands for (nullopt for any other value).
std::vector<KitPiece> kit_pieces_from_json(
    Json& v, const std::function<std::optional<std::string_view>(const Json&)>& bytes_of, std::string& err);

// write_kit_part {root, sub, name, pieces, first, last} → number of files
// written (1 when the last part completed the file, else 0; 0 too for a
// name the kit refuses). The file is built in a temporary file beside it
// (".<name>.vel-part": the first part starts it, later parts add to it) and
// renamed over the target after the last part, flushed; any failure removes
// the temporary file and leaves an older target as it was.
CmdResult write_kit_part(const std::string& root, const std::string& sub, const std::string& name,
                         const std::vector<KitPiece>& pieces, bool first, bool last);

}  // namespace vel
