// The per-project asset store: a folder beside the project file ("<name>_assets")
// holding one file per large media string, named by its media key and an
// extension chosen from its MIME type, and a small SQLite index, meta.db.
// meta.db also records which library imports exist and which media keys the
// project references, so that orphaned imports can be reported.
//
// Every command opens its own connection (busy timeout 5000 ms), runs its
// statements with bound parameters, each committing by itself, and closes the
// connection before it returns. Asset files are written to a temporary file
// in the same folder, flushed and renamed over the target.
#pragma once

#include "base64.h"
#include "result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// ---- the commands ----

// Creates the folder and meta.db with its tables. null.
CmdResult ensure_asset_db(const std::string& dir);
// Decodes the data URL's base64 payload into <hash>.<ext> and indexes it. null.
CmdResult save_asset(const std::string& dir, const std::string& hash, const std::string& data_url);
// The stored file as "data:<mime>;base64,<payload>".
CmdResult load_asset(const std::string& dir, const std::string& hash);
// Stores bytes sent as they are, with the data URL's MIME type: the same
// file and row save_asset makes of "data:<mime>;base64,<bytes>". Without a
// hash the medium's key is computed here (media_key_of). Answers the key.
CmdResult save_asset_bytes(const std::string& dir, const std::optional<std::string>& hash, const std::string& mime,
                           std::string_view bytes);
// A medium sent as its bytes, to be named by its key.
struct NewMedium {
    std::string mime;
    std::string_view bytes;
};
// Stores several media as save_asset_bytes does without a hash, hashing
// and writing them side by side. Answers, in order, each one's key or
// {"error": text}; one refused medium leaves the others stored.
CmdResult save_asset_batch(const std::string& dir, const std::vector<NewMedium>& items);
// The text `parts` make with each part at an odd place, a key, replaced by
// what its stored medium stands for: the data URL load_asset answers, or the
// text itself for a text kept in the carrier type (kCarrierMime). Answered
// as a composed text (handed_files.h): the media files are opened, not read.
// Fails when a key is not held there or a carried text is not UTF-8.
CmdResult fill_asset_refs(const std::string& dir, const std::vector<std::string>& parts);
// The stored file's bytes, answered as bytes with the MIME type load_asset
// puts in its data URL (refused when that type cannot travel in a header).
CmdResult load_asset_bytes(const std::string& dir, const std::string& hash);
// Copies the stored media `hashes` of the folder `from` into the folder `to`
// (created with its meta.db when missing), each file and row as save_asset
// would write them from load_asset's answer. Keys `from` does not hold, or
// whose file cannot be read there, are left out. Answers the keys copied.
CmdResult copy_assets(const std::string& from, const std::string& to, const std::vector<std::string>& hashes);
// Registers an imported library item (its key, category and name). null.
CmdResult save_asset_meta(const std::string& dir, const std::string& hash, const std::string& kind,
                          const std::string& name);
// Registered imports as [hash, kind, name] rows, newest first; `kind` and
// `keyword` may be empty. [] when the folder has no meta.db.
CmdResult query_assets(const std::string& dir, const std::string& kind, const std::string& keyword);
// Replaces the project's referenced keys; answers the number of rows inserted.
CmdResult save_refs(const std::string& dir, const std::vector<std::string>& hashes);
// Registered imports that no reference names, newest first.
CmdResult query_orphans(const std::string& dir);

// ---- pieces, exposed for tests ----

// The file extension for a MIME type (first matching substring wins; "bin"
// when none matches).
std::string asset_ext_for_mime(std::string_view mime);

// Why `hash` may not name a file in the asset folder, or "" when it may. Only
// letters, digits, "-" and "_" are taken (at most 128 of them), so a hash can
// never leave the folder, hide a file or end a path early.
std::string asset_hash_refusal(const std::string& hash);

// The page's media key of the data URL "data:<mime>;base64,<base64 of
// bytes>": its SHA-256 as 8 groups of 7 base-36 digits, "-", and its length
// in base 36 (the MIME type taken as ASCII). "" when hashing failed.
std::string media_key_of(const std::string& mime, std::string_view bytes);

// The MIME type under which the page keeps a text that is not a plain data
// URL: the stored bytes are the text's UTF-8.
inline constexpr const char* kCarrierMime = "application/x-vellora-text";

}  // namespace vel
