// Parsing command argument text from the page.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The page's JSON.stringify writes a lone UTF-16 surrogate as a \uD8xx escape,
// which strict parsers refuse. Rewrites every unpaired surrogate escape to
// \uFFFD and every invalid UTF-8 sequence to U+FFFD, leaving everything else
// byte for byte. Returns the input unchanged (no copy) when nothing needs
// mending.
std::string mend_json_text(std::string&& text);

// A run of bytes that command arguments name: held in memory, or a
// read-only mapping of a file sealed against change (a handed memory file),
// unmapped when the run goes.
class ByteRun {
public:
    ByteRun() = default;
    explicit ByteRun(std::string bytes) : owned_(std::move(bytes)) {}
    // Takes over the read-only mapping of n bytes at p.
    static ByteRun mapping(void* p, size_t n);
    ByteRun(ByteRun&& o) noexcept;
    ByteRun& operator=(ByteRun&& o) noexcept;
    ByteRun(const ByteRun&) = delete;
    ByteRun& operator=(const ByteRun&) = delete;
    ~ByteRun();

    std::string_view view() const {
        return map_ ? std::string_view(static_cast<const char*>(map_), size_) : std::string_view(owned_);
    }
    size_t size() const { return map_ ? size_ : owned_.size(); }
    // The bytes as a string of their own (copied out of a mapping).
    std::string take_string() &&;

private:
    void unmap();
    std::string owned_;
    void* map_ = nullptr;
    size_t size_ = 0;
};

struct ParsedArgs {
    nlohmann::json args;
    // The byte runs of a framed body, kept as they came: in `args`, a binary
    // value with subtype k and no bytes stands for run k (a run is tens of
    // megabytes, not copied into the value).
    std::vector<ByteRun> byte_runs;
    // Top-level argument keys given twice, or whose value holds an object
    // with a key given twice. Decoding such an argument fails.
    std::set<std::string> duplicated;
};

// Parses the arguments object of a command. Blank text means an empty object.
// On failure returns nullopt and sets `error`.
std::optional<ParsedArgs> parse_args(std::string&& text, std::string& error);

// Parses a framed command body. Large strings travel outside the JSON text:
// `frame` is "<json bytes>;<n0>,<n1>,..." where the body starts with that
// many bytes of JSON, in which {"\u0000velblob": k} stands for string k, and
// continues with the strings themselves, back to back, string k being n_k
// UTF-16 code units long. An empty frame means the body is plain JSON.
// A part "b<n>" is n bytes carried as they are; "f<n>" (bytes) and "t<n>"
// (UTF-8 text) are runs of n bytes handed over beside the body, taken from
// `handed` in order (moved out); every handed run must be named once.
std::optional<ParsedArgs> parse_framed_args(std::string&& body, const std::string& frame, std::string& error,
                                            std::vector<ByteRun>* handed = nullptr);

// The bytes a binary value of `parsed.args` stands for (valid while `parsed`
// is); nullopt when the value is no byte run.
std::optional<std::string_view> bytes_of(const ParsedArgs& parsed, const nlohmann::json& v);

// Replaces invalid UTF-8 with U+FFFD (for paths and OS texts that may not be
// valid Unicode).
std::string to_valid_utf8(std::string_view s);

}  // namespace vel
