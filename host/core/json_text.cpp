#include "json_text.h"

#include <cstring>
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
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return n;
}

bool needs_mending(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            size_t i = static_cast<size_t>(p - s.data());
            int u = escape_unit(s, i);
            if (u >= 0 && (is_high(u) || is_low(u))) {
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
            out.append(s.substr(i, std::min<size_t>(2, s.size() - i)));
            i += 2;
            continue;
        }
        if (c >= 0x80) {
            size_t n = utf8_len(s, i);
            if (n == 0) {
                out.append(kReplacementUtf8);
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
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
    auto on_event = [&](int /*depth*/, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (ev) {
            case E::object_start: open.emplace_back(); break;
            case E::object_end: if (!open.empty()) open.pop_back(); break;
            case E::key: {
                if (open.empty()) break;
                const auto& k = parsed.get_ref<const std::string&>();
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

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t n = utf8_len(s, i);
        if (n == 0) {
            out.append(kReplacementUtf8);
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace vel
