/*
 * Turns the text or framed body of a command into a ParsedArgs. A framed body is cut into its JSON
 * head and the runs behind it by parse_framed_args; the head goes through parse_args, which mends
 * it with mend_json_text and parses it, and substitute_blobs then puts the runs where the JSON
 * refers to them. Large byte runs stay in ByteRun objects, and the JSON carries just their index,
 * which bytes_of resolves. The UTF-8 helpers are shared by the mending and by to_valid_utf8.
 */
#include "json_text.h"

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <utility>
#include <vector>

namespace vel {
namespace {

int hex_val(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads "\uXXXX" at s[i]; returns the code unit or -1.
int escape_unit(std::string_view s, size_t i) {
    // The length test comes first, so callers may pass an index at or beyond the end, as the
    // search for the second half of a surrogate pair does with i + 6.
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (size_t k = 2; k < 6; ++k) {
        int h = hex_val(s[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

bool is_high(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Length of a valid UTF-8 sequence starting at s[i], or 0 if invalid.
size_t utf8_len(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned cp;
    // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII
    // characters.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms and encoded surrogates: E0 80 80 gives cp 0, below 0x800, and ED A0
    // 80 gives 0xD800.
    if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return n;
}

// Scans by the same steps as mend_json_text, without writing. The two must judge escapes and bytes
// alike: if this one missed a case, the text would be handed on unmended.
bool needs_mending(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            size_t i = static_cast<size_t>(p - s.data());
            int u = escape_unit(s, i);
            if (u >= 0 && (is_high(u) || is_low(u))) {
                // A low half standing first, or a high half without a low one directly behind it,
                // is unpaired. A proper pair is two escapes of six characters, hence the step of
                // 12.
                if (!is_high(u) || !is_low(escape_unit(s, i + 6))) return true;
                p += 12;
                continue;
            }
            p += 2;  // skip the escaped character
            continue;
        }
        if (c >= 0x80) {
            size_t n = utf8_len(s, static_cast<size_t>(p - s.data()));
            if (n == 0) return true;
            p += n;
            continue;
        }
        ++p;
    }
    return false;
}

constexpr const char* kReplacementEscape = "\\uFFFD";
constexpr const char* kReplacementUtf8 = "\xEF\xBF\xBD";

// Appends the UTF-8 character at s[i] (or U+FFFD for an invalid sequence)
// and answers the index after it.
size_t append_utf8_char(std::string& out, std::string_view s, size_t i) {
    size_t n = utf8_len(s, i);
    if (n == 0) {
        // Moves on by one byte per replacement, so a sequence cut short, such as E4 BD at the end,
        // becomes two U+FFFD characters.
        out.append(kReplacementUtf8);
        return i + 1;
    }
    out.append(s.substr(i, n));
    return i + n;
}

}  // namespace

std::string mend_json_text(std::string&& text) {
    if (!needs_mending(text)) return std::move(text);
    std::string_view s(text);
    std::string out;
    out.reserve(s.size() + 16);
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            int u = escape_unit(s, i);
            if (u >= 0 && (is_high(u) || is_low(u))) {
                if (is_high(u) && is_low(escape_unit(s, i + 6))) {
                    out.append(s.substr(i, 12));
                    i += 12;
                } else {
                    out.append(kReplacementEscape);
                    i += 6;
                }
                continue;
            }
            // A backslash may be the last character, in which case just that one is copied and the
            // parser is left to refuse the text.
            out.append(s.substr(i, std::min<size_t>(2, s.size() - i)));
            i += 2;
            continue;
        }
        if (c >= 0x80) {
            i = append_utf8_char(out, s, i);
            continue;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

std::optional<ParsedArgs> parse_args(std::string&& text, std::string& error) {
    ParsedArgs out;
    bool blank = true;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') { blank = false; break; }
    }
    if (blank) {
        out.args = nlohmann::json::object();
        return out;
    }
    std::string mended = mend_json_text(std::move(text));
    // Track the keys of every open object to spot keys given twice.
    std::vector<std::set<std::string>> open;
    std::string top_key;
    // The parser itself keeps one value for a repeated key without complaint, so repeats have to
    // be noticed here while the keys go by. Returning true keeps the parsed value in the result.
    auto on_event = [&](int /*depth*/, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (ev) {
            case E::object_start: open.emplace_back(); break;
            case E::object_end: if (!open.empty()) open.pop_back(); break;
            case E::key: {
                if (open.empty()) break;
                const auto& k = parsed.get_ref<const std::string&>();
                // A repeat deeper down is charged to the outermost key: {"a":{"x":1,"x":2}} puts
                // "a" into `duplicated`. Setting top_key before the insert makes a repeated
                // top-level key name itself.
                if (open.size() == 1) top_key = k;
                if (!open.back().insert(k).second) out.duplicated.insert(top_key);
                break;
            }
            default: break;
        }
        return true;
    };
    try {
        out.args = nlohmann::json::parse(mended, on_event);
    } catch (const nlohmann::json::exception& e) {
        error = std::string("invalid command arguments: ") + e.what();
        return std::nullopt;
    }
    return out;
}

namespace {

// Byte length of the prefix of `s` (from `pos`) that holds `units` UTF-16
// code units, or npos when `s` is shorter.
size_t utf8_span_for_units(std::string_view s, size_t pos, uint64_t units) {
    size_t i = pos;
    const size_t n = s.size();
    while (units > 0) {
        // ASCII runs, eight bytes at a time.
        while (units >= 8 && i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // A set high bit in any of the eight bytes means non-ASCII text, which is left to the
            // single-character step below. Pure ASCII is one unit per byte, so eight bytes count
            // as eight units.
            if (w & 0x8080808080808080ull) break;
            i += 8;
            units -= 8;
        }
        if (units == 0) break;
        if (i >= n) return std::string_view::npos;
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The length is taken from the lead byte alone, without checking the bytes that follow;
        // parse_framed_args passes the span through to_valid_utf8 afterwards.
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint64_t u = len == 4 ? 2 : 1;
        // A four-byte character counts as two units. For "a" followed by an emoji, 3 units span 5
        // bytes, while 2 units would end inside the surrogate pair and are refused.
        if (u > units || i + len > n) return std::string_view::npos;
        i += len;
        units -= u;
    }
    return i - pos;
}

// One string or byte run carried outside the JSON text of a framed body.
struct FrameBlob {
    std::string data;
    ByteRun bytes;
    bool binary = false;
};

// Puts each announced string (or byte run, as a binary value) where its
// reference stands. Walks with its own
// stack (a body nested ever so deep cannot overflow the thread's stack) and
// refuses a reference out of range or used twice (the string was moved out
// at its first use). Answers "" or why it refused.
std::string substitute_blobs(nlohmann::json& root, std::vector<FrameBlob>& blobs, std::vector<ByteRun>& runs) {
    // Built in two pieces because a C string that begins with a NUL would be read as empty.
    const std::string marker = std::string(1, '\0') + "velblob";
    std::vector<bool> used(blobs.size(), false);
    std::vector<nlohmann::json*> todo{&root};
    while (!todo.empty()) {
        nlohmann::json& v = *todo.back();
        todo.pop_back();
        if (v.is_object()) {
            // Just an object whose sole key is the marker is a reference; with further keys beside
            // it, it is treated as ordinary data.
            if (v.size() == 1) {
                auto it = v.find(marker);
                if (it != v.end()) {
                    if (!it->is_number_unsigned() || it->get<uint64_t>() >= blobs.size())
                        return "unknown string reference";
                    size_t i = static_cast<size_t>(it->get<uint64_t>());
                    if (used[i]) return "string reference used twice";
                    used[i] = true;
                    FrameBlob blob = std::move(blobs[i]);
                    if (blob.binary) {
                        runs.push_back(std::move(blob.bytes));
                        // The subtype is the index in `runs`, not in `blobs`: texts take a blob
                        // number but no run. With blobs text, bytes, bytes, reference 2 becomes
                        // run 1 if reference 1 was met first.
                        v = nlohmann::json::binary({}, runs.size() - 1);
                    } else {
                        v = std::move(blob.data);
                    }
                    // The replaced value is not walked, so the content of a carried string is
                    // never searched for references.
                    continue;
                }
            }
            // The stacked pointers stay valid because values are replaced in place and no
            // container is resized during the walk.
            for (auto& [k, child] : v.items()) {
                if (child.is_structured()) todo.push_back(&child);
            }
        } else if (v.is_array()) {
            for (auto& child : v) {
                if (child.is_structured()) todo.push_back(&child);
            }
        }
    }
    return "";
}

}  // namespace

std::optional<ParsedArgs> parse_framed_args(std::string&& body, const std::string& frame, std::string& error,
                                            std::vector<ByteRun>* handed) {
    if (frame.empty()) return parse_args(std::move(body), error);
    auto bad = [&](const char* why) {
        error = std::string("invalid command frame: ") + why;
        return std::nullopt;
    };
    auto semi = frame.find(';');
    if (semi == std::string::npos) return bad("no separator");
    uint64_t json_len = 0;
    try {
        json_len = std::stoull(frame.substr(0, semi));
    } catch (...) {
        return bad("bad length");
    }
    if (json_len > body.size()) return bad("length beyond the body");
    // Each part is a string's length in UTF-16 units, "b" and a byte count
    // for bytes carried as they are, or "f" (bytes) or "t" (UTF-8 text) and
    // a byte count for a run handed over beside the body.
    enum class Kind { text, bytes, handed_bytes, handed_text };
    // For example, "20;3,b4" announces 20 bytes of JSON, then a string of three UTF-16 units, then
    // four raw bytes. Nothing after the semicolon means no runs, while a trailing comma leaves an
    // empty part and is refused.
    std::vector<std::pair<uint64_t, Kind>> units;
    std::string rest = frame.substr(semi + 1);
    size_t start = 0;
    while (start <= rest.size() && !rest.empty()) {
        size_t comma = rest.find(',', start);
        std::string part = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        Kind kind = Kind::text;
        if (!part.empty() && (part[0] == 'b' || part[0] == 'f' || part[0] == 't')) {
            kind = part[0] == 'b' ? Kind::bytes : part[0] == 'f' ? Kind::handed_bytes : Kind::handed_text;
            part.erase(0, 1);
        }
        // std::stoull would accept leading spaces and a sign, so the digits are checked first.
        // What it can still throw on is a number too large for it.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return bad("bad string length");
        try {
            units.emplace_back(std::stoull(part), kind);
        } catch (...) {
            return bad("bad string length");
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // This view points into `body`, so the runs must be copied out of it before the resize below.
    std::string_view all(body);
    std::vector<FrameBlob> blobs;
    blobs.reserve(units.size());
    size_t pos = json_len;
    size_t next_handed = 0;
    for (auto [u, kind] : units) {
        if (kind == Kind::handed_bytes || kind == Kind::handed_text) {
            if (!handed || next_handed >= handed->size()) return bad("handed bytes missing");
            ByteRun& run = (*handed)[next_handed++];
            // Handed runs are matched to the frame by order alone; the length check catches a list
            // that does not fit its announcement.
            if (run.size() != u) return bad("handed bytes of another length");
            if (kind == Kind::handed_bytes) {
                blobs.push_back(FrameBlob{{}, std::move(run), true});
                continue;
            }
            std::string text = std::move(run).take_string();
            if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) text = to_valid_utf8(text);
            blobs.push_back(FrameBlob{std::move(text), {}, false});
            continue;
        }
        if (kind == Kind::bytes) {
            // Compared with what is left rather than as pos + u, which could wrap around for a
            // huge announced length. `pos` never exceeds the body's size here.
            if (u > all.size() - pos) return bad("bytes shorter than announced");
            blobs.push_back(FrameBlob{{}, ByteRun(std::string(all.substr(pos, u))), true});
            pos += u;
            continue;
        }
        size_t span = utf8_span_for_units(all, pos, u);
        if (span == std::string_view::npos) return bad("strings shorter than announced");
        blobs.push_back(FrameBlob{to_valid_utf8(all.substr(pos, span)), {}, false});
        pos += span;
    }
    // The announced parts must use up the body exactly; leftover bytes mean that the frame and the
    // body disagree.
    if (pos != body.size()) return bad("trailing bytes");
    if (handed && next_handed != handed->size()) return bad("handed bytes left over");
    // Leaves just the JSON head for parse_args. The carried strings are put in after parsing, so
    // they need no escaping or mending as JSON.
    body.resize(json_len);
    auto parsed = parse_args(std::move(body), error);
    if (!parsed) return std::nullopt;
    if (auto why = substitute_blobs(parsed->args, blobs, parsed->byte_runs); !why.empty()) {
        error = "invalid command frame: " + why;
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::string_view> bytes_of(const ParsedArgs& parsed, const nlohmann::json& v) {
    // Binary values come only from the frame, each naming its run.
    if (!v.is_binary() || !v.get_binary().has_subtype()) return std::nullopt;
    // substitute_blobs stored the run's index as the subtype; the value's own byte list is empty.
    const auto k = v.get_binary().subtype();
    if (k >= parsed.byte_runs.size()) return std::nullopt;
    return parsed.byte_runs[static_cast<size_t>(k)].view();
}

ByteRun ByteRun::mapping(void* p, size_t n) {
    ByteRun r;
    r.map_ = p;
    r.size_ = n;
    return r;
}

// The source is left without a mapping, so its destructor does not unmap memory that this object
// now owns.
ByteRun::ByteRun(ByteRun&& o) noexcept
    : owned_(std::move(o.owned_)), map_(std::exchange(o.map_, nullptr)), size_(std::exchange(o.size_, 0)) {}

ByteRun& ByteRun::operator=(ByteRun&& o) noexcept {
    if (this != &o) {
        // Releases the mapping held so far, which would otherwise leak when map_ is overwritten.
        unmap();
        owned_ = std::move(o.owned_);
        map_ = std::exchange(o.map_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

ByteRun::~ByteRun() { unmap(); }

void ByteRun::unmap() {
    if (map_) munmap(map_, size_);
    map_ = nullptr;
    size_ = 0;
}

std::string ByteRun::take_string() && {
    // Bytes held in memory are moved out. A mapping has to be copied before it is unmapped,
    // because view() points straight into it.
    if (!map_) return std::move(owned_);
    std::string out(view());
    unmap();
    return out;
}

std::string to_valid_utf8(std::string_view s) {
    // With a length given, g_utf8_validate also refuses NUL bytes. Such text takes the slower
    // path, where utf8_len accepts NUL as a one-byte character and it is copied unchanged.
    if (g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) i = append_utf8_char(out, s, i);
    return out;
}

}  // namespace vel
