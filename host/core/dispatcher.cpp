/*
 * Routes a named call to one entry of a static table and answers with a CmdResult. A request is
 * looked up by name, parsed if it arrives as text, wrapped in an Args reader and run by the
 * entry's lambda, which pulls typed values by key and passes them on to a function declared in
 * another header. Args only refers to the parsed arguments and moves strings out of them, so a
 * body can use each string key once. A bad argument travels as a thrown ArgError and becomes an
 * error text in dispatch_command. The table, its length groups and the name list are built on
 * first use and only read afterwards.
 */
#include "dispatcher.h"

#include "asset_store.h"
#include "commands.h"
#include "export_kit.h"
#include "export_stream.h"
#include "ffmpeg_tools.h"
#include "host_env.h"
#include "project_files.h"
#include "signing.h"
#include "kv_store.h"
#include "mirror.h"
#include "webgal_read.h"
#include "model_read.h"
#include "ms_bridge.h"
#include "ms_windows.h"
#include "update_check.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace vel {
namespace {

// Not derived from std::exception, so dispatch_command needs a separate handler for it. `key` is
// the top-level argument name even when the bad value sits inside a list item.
struct ArgError {
    std::string key;
    std::string reason;
};

// Words a rejected value for an error text: numbers, booleans and short strings appear with their
// value, containers only by kind.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            // The limit counts bytes, not characters. A 61-byte string gives `string of 61 bytes`,
            // which keeps a huge data URL out of the error text.
            if (s.size() <= 60) return "string " + v.dump();
            return "string of " + std::to_string(s.size()) + " bytes";
        }
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// Reads the arguments of one command, by key, in the order the body asks.
class Args {
public:
    Args(ParsedArgs& parsed, std::string_view command) : parsed_(parsed), command_(command) {}

    // Each argument is read once, so its text is moved out rather than
    // copied (data URLs can be hundreds of megabytes).
    std::string text(const char* key) const {
        Json& v = need(key);
        if (!v.is_string()) mismatch(key, v, "a string");
        // The method is const, yet it empties the value held in the parsed arguments. A second
        // read of the same key would still pass the type check but give a moved-from string.
        return std::move(v.get_ref<std::string&>());
    }

    std::optional<std::string> opt_text(const char* key) const {
        Json* v = find(key);
        // An absent key and an explicit null give the same answer. A value of some other type is
        // an error, not a nullopt.
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) mismatch(key, *v, "a string or null");
        return std::move(v->get_ref<std::string&>());
    }

    double number(const char* key) const {
        const Json& v = need(key);
        // Integers pass as well: 5 is read as 5.0, while the string "5" is refused.
        if (!v.is_number()) mismatch(key, v, "f64");
        return v.get<double>();
    }

    std::optional<double> opt_number(const char* key) const {
        Json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_number()) mismatch(key, *v, "f64 or null");
        return v->get<double>();
    }

    // A number that JSON may carry as null (NaN has no JSON form): null reads
    // as NaN. The key itself is still required.
    double number_or_null(const char* key) const {
        const Json& v = need(key);
        if (v.is_null()) return std::numeric_limits<double>::quiet_NaN();
        if (!v.is_number()) mismatch(key, v, "f64");
        return v.get<double>();
    }

    std::optional<uint32_t> opt_u32(const char* key) const {
        Json* v = find(key);
        if (!v || v->is_null()) return std::nullopt;
        // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so
        // the range check needs two branches. 23 is returned, 4294967296 is one too many and gives
        // `invalid value`, -1 reaches the signed branch below with the same wording, and 23.0 is a
        // float and ends as `invalid type`.
        if (v->is_number_unsigned()) {
            auto n = v->get<uint64_t>();
            if (n > std::numeric_limits<uint32_t>::max())
                throw ArgError{key, "invalid value: " + describe(*v) + ", expected u32"};
            return static_cast<uint32_t>(n);
        }
        if (v->is_number_integer())
            throw ArgError{key, "invalid value: " + describe(*v) + ", expected u32"};
        // No return has to follow, because mismatch is [[noreturn]].
        mismatch(key, *v, "u32");
    }

    // Bytes the page sent as they are (a Uint8Array in its arguments),
    // valid while the arguments are.
    std::string_view bytes(const char* key) const {
        Json& v = need(key);
        auto b = bytes_of(parsed_, v);
        if (!b) mismatch(key, v, "bytes");
        return *b;
    }

    // [{mime, bytes}]: media sent as their bytes.
    std::vector<NewMedium> new_media(const char* key) const {
        Json& v = need(key);
        if (!v.is_array()) mismatch(key, v, "a sequence");
        std::vector<NewMedium> out;
        out.reserve(v.size());
        // The first bad item throws, so the list is taken whole or not at all. Items before it
        // have already had their mime text moved out, which means the same arguments cannot be
        // decoded again after a failure.
        for (auto& item : v) {
            if (!item.is_object()) mismatch(key, item, "struct NewMedium");
            auto mime = item.find("mime");
            auto bytes = item.find("bytes");
            if (mime == item.end()) throw ArgError{key, "missing field `mime`"};
            if (bytes == item.end()) throw ArgError{key, "missing field `bytes`"};
            if (!mime->is_string()) mismatch(key, *mime, "a string");
            auto b = bytes_of(parsed_, *bytes);
            if (!b) mismatch(key, *bytes, "bytes");
            out.push_back(NewMedium{std::move(mime->get_ref<std::string&>()), *b});
        }
        return out;
    }

    std::vector<std::string> texts(const char* key) const {
        Json& v = need(key);
        if (!v.is_array()) mismatch(key, v, "a sequence");
        std::vector<std::string> out;
        out.reserve(v.size());
        // An empty list is accepted and gives an empty vector; a null item is refused like other
        // non-strings.
        for (auto& item : v) {
            if (!item.is_string()) mismatch(key, item, "a string");
            out.push_back(std::move(item.get_ref<std::string&>()));
        }
        return out;
    }

    bool flag(const char* key) const {
        const Json& v = need(key);
        // There is no conversion from other types: 0, 1 and "true" are all refused.
        if (!v.is_boolean()) mismatch(key, v, "a boolean");
        return v.get<bool>();
    }

    std::vector<KitPiece> kit_pieces(const char* key) const {
        std::string err;
        // The kit code walks the JSON itself and gets a callback for byte values, since only this
        // class holds the parsed arguments they are resolved against. It reports trouble through
        // `err`, which is turned into an ArgError here so that the caller sees the usual argument
        // message.
        auto out = kit_pieces_from_json(
            need(key), [this](const Json& v) { return bytes_of(parsed_, v); }, err);
        if (!err.empty()) throw ArgError{key, err};
        return out;
    }

    std::vector<KitFile> kit_files(const char* key) const {
        Json& v = need(key);
        if (!v.is_array()) mismatch(key, v, "a sequence");
        std::vector<KitFile> out;
        out.reserve(v.size());
        for (auto& item : v) {
            if (!item.is_object()) mismatch(key, item, "struct KitFile");
            KitFile f;
            auto name = item.find("name");
            if (name == item.end()) throw ArgError{key, "missing field `name`"};
            if (!name->is_string()) mismatch(key, *name, "a string");
            f.name = std::move(name->get_ref<std::string&>());
            // Both fields are optional, and a missing or null one leaves its member unset. An item
            // with only a name is therefore accepted here; write_files later skips it without
            // counting it, and prefers `text` when both are set.
            for (const char* field : {"text", "b64"}) {
                auto it = item.find(field);
                if (it == item.end() || it->is_null()) continue;
                if (!it->is_string()) mismatch(key, *it, "a string or null");
                (field[0] == 't' ? f.text : f.b64) = std::move(it->get_ref<std::string&>());
            }
            out.push_back(std::move(f));
        }
        return out;
    }

private:
    Json* find(const char* key) const {
        // Raised only when a body asks for the key, so a repeated key that the command does not
        // read goes unreported here. The check comes before the lookup because the object holds
        // one value per key and can't show the repetition.
        if (parsed_.duplicated.count(key)) throw ArgError{key, "duplicate field in `" + std::string(key) + "`"};
        Json& a = parsed_.args;
        // Arguments that are not an object behave as if they had no keys: required reads fail with
        // the missing-key text and optional ones give nullopt.
        if (!a.is_object()) return nullptr;
        auto it = a.find(key);
        return it == a.end() ? nullptr : &*it;
    }

    Json& need(const char* key) const {
        Json* v = find(key);
        // Only absence is caught here. A key present as null passes, and the calling reader then
        // refuses it by type or, in number_or_null, accepts it.
        if (!v) {
            throw ArgError{key, "command " + std::string(command_) + " missing required key " + key};
        }
        return *v;
    }

    // Callers reach this before they move the value out, so describe still sees the original
    // content.
    [[noreturn]] static void mismatch(const char* key, const Json& v, const char* expected) {
        throw ArgError{key, "invalid type: " + describe(v) + ", expected " + expected};
    }

    // Non-const on purpose of the readers above: it is what lets const methods move strings out.
    // It is not owned, so the parsed arguments must outlive this object and the views it gave out.
    ParsedArgs& parsed_;
    std::string_view command_;
};

// Answer of a command whose body is not part of this build yet. Its
// arguments are still decoded first, so callers see the real argument errors.
CmdResult not_built(std::string_view name) {
    return CmdResult::failure("未实现：" + std::string(name));
}

using Body = std::function<CmdResult(const Args&, HostEnv&)>;

// `name` views a string literal from the table, so it stays valid for the whole run and can be
// kept in Args and in the length groups.
struct Command {
    std::string_view name;
    Body run;
};

// The command table. Arguments are decoded in the order listed.
const std::vector<Command>& table() {
    // C++ does not fix the order in which call arguments are evaluated, so bodies with several
    // keys read the earlier ones into locals and leave at most the last read inside the call. This
    // settles which error is reported when several keys are bad: save_asset with neither `dir` nor
    // `hash` names `dir`. New entries need the same shape, and a name of kMinLen to kMaxLen bytes.
    static const std::vector<Command> t = {
        {"kv_del", [](const Args& a, HostEnv&) { return kv_del(a.text("key")); }},
        {"kv_save", [](const Args& a, HostEnv&) {
             auto key = a.text("key");
             auto value = a.text("value");
             return kv_save(key, value); }},
        {"exe_dir", [](const Args&, HostEnv&) { return exe_dir(); }},
        {"save_refs", [](const Args& a, HostEnv&) {
             auto dir = a.text("dir");
             return save_refs(dir, a.texts("hashes")); }},
        {"save_asset", [](const Args& a, HostEnv&) {
             auto dir = a.text("dir");
             auto hash = a.text("hash");
             return save_asset(dir, hash, a.text("dataUrl")); }},
        {"load_asset", [](const Args& a, HostEnv&) {
             auto dir = a.text("dir");
             return load_asset(dir, a.text("hash")); }},
        {"save_asset_bytes", [](const Args& a, HostEnv&) {
             auto dir = a.text("dir");
             // Unlike in save_asset, the hash may be left out or null here and is then passed on
             // as nullopt.
             auto hash = a.opt_text("hash");
             auto mime = a.text("mime");
             return save_asset_bytes(dir, hash, mime, a.bytes("bytes")); }},
        {"save_asset_batch", [](const Args& a, HostEnv&) {
             auto dir = a.text("dir");
             return save_asset_batch(dir, a.new_media("items")); }},
        {"load_asset_bytes", [](const Args& a, HostEnv&) {
             auto dir = a.text("dir");
             return load_asset_bytes(dir, a.text("hash")); }},
        {"fill_asset_refs", [](const Args& a, HostEnv&) {
             auto dir = a.text("dir");
             return fill_asset_refs(dir, a.texts("parts")); }},
        {"copy_assets", [](const Args& a, HostEnv&) {
             auto from = a.text("from");
             auto to = a.text("to");
             return copy_assets(from, to, a.texts("hashes")); }},
        {"kv_load_all", [](const Args&, HostEnv&) { return kv_load_all(); }},
        {"mirror_scan", [](const Args& a, HostEnv&) {
             auto root = a.text("root");
             return mirror_scan(root, a.text("sub")); }},
        {"ms_post_cmd", [](const Args& a, HostEnv& env) { return ms_post_cmd(env.bridge(), a.text("cmd")); }},
        {"save_velproj", [](const Args& a, HostEnv&) { auto path = a.text("path"); return save_velproj(path, a.text("content")); }},
        {"load_velproj", [](const Args& a, HostEnv&) { return load_velproj(a.text("path")); }},
        {"ffmpeg_probe", [](const Args&, HostEnv&) { return ffmpeg_probe(); }},
        {"query_assets", [](const Args& a, HostEnv&) {
             auto dir = a.text("dir");
             auto kind = a.text("kind");
             return query_assets(dir, kind, a.text("keyword")); }},
        {"ms_pull_cmds", [](const Args&, HostEnv& env) { return ms_pull_cmds(env.bridge()); }},
        {"query_orphans", [](const Args& a, HostEnv&) { return query_orphans(a.text("dir")); }},
        {"ms_pull_state", [](const Args& a, HostEnv& env) { return ms_pull_state(env.bridge(), a.opt_number("snapVer")); }},
        {"open_external", [](const Args& a, HostEnv& env) { return open_external(a.text("url"), env); }},
        {"pick_save_path", [](const Args& a, HostEnv& env) { return pick_save_path(a.text("defaultName"), env); }},
        {"pick_open_path", [](const Args&, HostEnv& env) { return pick_open_path(env); }},
        {"read_model_dir", [](const Args& a, HostEnv&) { return read_model_dir(a.text("dir")); }},
        {"ms_open_window", [](const Args& a, HostEnv& env) {
             // Filled one statement at a time, so the keys are checked in this order and a bad one
             // ends the command before a window is requested.
             MsWindowRequest req;
             req.label = a.text("label");
             req.x = a.number("x");
             req.y = a.number("y");
             req.width = a.number("width");
             req.height = a.number("height");
             req.title = a.text("title");
             return ms_open_window(env.windows(), req, ms_log_path()); }},
        {"ensure_asset_db", [](const Args& a, HostEnv&) { return ensure_asset_db(a.text("dir")); }},
        {"pick_export_dir", [](const Args&, HostEnv& env) { return pick_export_dir(env); }},
        {"write_kit_files", [](const Args& a, HostEnv&) {
             auto root = a.text("root");
             auto sub = a.text("sub");
             return write_kit_files(root, sub, a.kit_files("files")); }},
        {"mirror_read_b64", [](const Args& a, HostEnv&) {
             auto root = a.text("root");
             auto sub = a.text("sub");
             return mirror_read_b64(root, sub, a.text("rel")); }},
        {"save_asset_meta", [](const Args& a, HostEnv&) {
             auto dir = a.text("dir");
             auto hash = a.text("hash");
             auto kind = a.text("kind");
             return save_asset_meta(dir, hash, kind, a.text("name")); }},
        {"ms_close_window", [](const Args& a, HostEnv& env) { return ms_close_window(env.windows(), env.bridge(), a.text("label")); }},
        {"ms_publish_play", [](const Args& a, HostEnv& env) { return ms_publish_play(env.bridge(), a.number_or_null("t")); }},
        {"read_webgal_txts", [](const Args& a, HostEnv&) { return read_webgal_txts(a.text("dir")); }},
        {"mirror_make_dirs", [](const Args& a, HostEnv&) {
             auto root = a.text("root");
             auto sub = a.text("sub");
             return mirror_make_dirs(root, sub, a.texts("folders")); }},
        {"mirror_write_b64", [](const Args& a, HostEnv&) {
             auto root = a.text("root");
             auto sub = a.text("sub");
             auto rel = a.text("rel");
             return mirror_write_b64(root, sub, rel, a.text("dataUrl")); }},
        {"ms_window_exists", [](const Args& a, HostEnv& env) { return ms_window_exists(env.windows(), a.text("label")); }},
        {"ms_publish_state", [](const Args& a, HostEnv& env) {
             // Read into a local first, so a bad `snap` is reported ahead of a bad `t`. `t` may be
             // null and then arrives as NaN, but leaving the key out is an error.
             auto snap = a.text("snap");
             return ms_publish_state(env.bridge(), std::move(snap), a.number_or_null("t")); }},
        {"check_api_update", [](const Args& a, HostEnv&) {
             // The check returns a plain value instead of a CmdResult, so whatever it found is
             // wrapped as a success. This entry answers with a failure only when something throws.
             return CmdResult::success(check_api_update(a.text("url"), load_update_settings())); }},
        {"kit_media_info", [](const Args& a, HostEnv&) {
             auto dir = a.text("dir");
             return kit_media_info(dir, a.texts("keys")); }},
        {"write_kit_part", [](const Args& a, HostEnv&) {
             auto root = a.text("root");
             auto sub = a.text("sub");
             auto name = a.text("name");
             auto pieces = a.kit_pieces("pieces");
             bool first = a.flag("first");
             return write_kit_part(root, sub, name, pieces, first, a.flag("last")); }},
        {"export_player_kit", [](const Args& a, HostEnv&) {
             auto root = a.text("root");
             auto sub = a.text("sub");
             auto player_name = a.text("playerName");
             auto files = a.kit_files("files");
             // An absent or blank icon exports the player without one. An icon that can't be
             // decoded is reported only after the kit files and the plain player have been
             // written, so a failure answer does not mean an empty folder.
             auto icon = a.opt_text("iconB64");
             return export_player_kit(root, sub, player_name, files, icon, embedded_player()); }},
        {"sign_exported_exe", [](const Args& a, HostEnv&) {
             auto path = a.text("path");
             auto author = a.opt_text("author");
             auto org = a.opt_text("org");
             return sign_exported_exe(path, author, org, signing_dir()); }},
        {"ffmpeg_trim_audio", [](const Args& a, HostEnv&) {
             auto url = a.text("dataUrl");
             double in = a.number("inSec");
             return ffmpeg_trim_audio(url, in, a.number("outSec")); }},
        {"check_local_update", [](const Args&, HostEnv&) {
             return CmdResult::success(check_local_update(load_update_settings())); }},
        {"default_projects_dir", [](const Args&, HostEnv&) { return default_projects_dir(); }},
        {"user_media_dir", [](const Args&, HostEnv&) { return user_media_dir_cmd(); }},
        {"ffmpeg_transcode_video", [](const Args& a, HostEnv&) {
             auto url = a.text("dataUrl");
             // When `crf` is absent or null, nullopt is passed on; no default is chosen here.
             return ffmpeg_transcode_video(url, a.opt_u32("crf")); }},
    };
    return t;
}

// Commands grouped by the byte length of their names (6 to 22).
constexpr size_t kMinLen = 6, kMaxLen = 22;
using ByLength = std::array<std::vector<const Command*>, kMaxLen + 1>;

// Stores pointers into the vector behind table(). They stay valid because that vector is a const
// static that does not grow after it is built.
const ByLength& by_length() {
    static const ByLength groups = [] {
        ByLength g;
        // The index is not range-checked: a name longer than kMaxLen would write past the array.
        // One shorter than kMinLen would be stored but never found, since lookup rejects that
        // length. Both constants must follow the table when names change.
        for (const auto& c : table()) g[c.name.size()].push_back(&c);
        return g;
    }();
    return groups;
}

const Command* lookup(std::string_view name) {
    // Must come before the indexing below, as `name` is caller input of any length and the array
    // ends at kMaxLen.
    if (name.size() < kMinLen || name.size() > kMaxLen) return nullptr;
    // Only names of equal length are compared: "kv_save" has 7 bytes and is checked against at
    // most two entries, itself and "exe_dir". The match is exact, including case.
    for (const Command* c : by_length()[name.size()]) {
        if (c->name == name) return c;
    }
    return nullptr;
}

}  // namespace

// Runs one command to its end and turns thrown errors into failure texts. Since the table bodies
// read their arguments before entering the command's function, an `invalid args` answer means that
// function was not started.
CmdResult dispatch_command(std::string_view name, ParsedArgs& args, HostEnv& env) {
    const Command* cmd = lookup(name);
    if (!cmd) return CmdResult::failure("Command " + std::string(name) + " not found");
    try {
        // The reader is a temporary that lives just for this call, so a body must not keep a
        // reference to it. It is given the table's own name, which outlives the caller's view.
        return cmd->run(Args(args, cmd->name), env);
    } catch (const ArgError& e) {
        return CmdResult::failure("invalid args `" + e.key + "` for command `" + std::string(cmd->name) + "`: " + e.reason);
    } catch (const std::exception& e) {
        // A body must answer with a value or an error text; anything thrown
        // past it is reported the same way rather than taking the host down.
        return CmdResult::failure(std::string("内部错误：") + e.what());
    }
}

// Leaves `handed` at its null default, so no byte runs are given back and the parsed arguments are
// released when the call returns.
CmdResult dispatch_command_text(std::string_view name, std::string&& args_json, HostEnv& env) {
    return dispatch_framed(name, std::move(args_json), "", env);
}

CmdResult dispatch_framed(std::string_view name, std::string&& body, const std::string& frame, HostEnv& env,
                          std::vector<ByteRun>* handed) {
    // Looked up ahead of parsing, so an unknown command costs no parse of a large body and leaves
    // `handed` untouched. dispatch_command repeats the lookup, which is cheap.
    if (!lookup(name)) return CmdResult::failure("Command " + std::string(name) + " not found");
    std::string error;
    auto parsed = parse_framed_args(std::move(body), frame, error, handed);
    // Covers text that could not be parsed as a whole, so no key is named, unlike the message for
    // a single bad argument.
    if (!parsed) return CmdResult::failure("invalid args for command `" + std::string(name) + "`: " + error);
    CmdResult r = dispatch_command(name, *parsed, env);
    // Has to wait until the command has returned, because its body may have been working on views
    // of these bytes. The list is cleared first so that it ends up with exactly the runs of the
    // parsed arguments, and moving them keeps their memory from being freed when `parsed` goes out
    // of scope.
    if (handed) {
        handed->clear();
        for (ByteRun& run : parsed->byte_runs) handed->push_back(std::move(run));
    }
    return r;
}

// Copies the names into owned strings once; later calls return the same list.
const std::vector<std::string>& command_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& c : table()) n.emplace_back(c.name);
        return n;
    }();
    return names;
}

}  // namespace vel
