// Command results: a JSON value or a user-facing error text. Bodies return
// these; nothing throws across the command boundary.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace vel {

using Json = nlohmann::json;

struct ComposedText;

struct CmdResult {
    bool ok = true;
    Json value;         // the answer when ok (null for "no value")
    std::string error;  // the error text when !ok
    // An answer of bytes (a stored medium) travels as they are, with their
    // MIME type, instead of as a JSON value.
    bool binary = false;
    std::string bytes;
    std::string bytes_type;
    // A text answer put together from texts and stored files where it is
    // read (handed_files.h).
    std::shared_ptr<ComposedText> composed;

    static CmdResult success(Json v = nullptr) {
        CmdResult r;
        r.value = std::move(v);
        return r;
    }
    static CmdResult failure(std::string text) {
        CmdResult r;
        r.ok = false;
        r.error = std::move(text);
        return r;
    }
    static CmdResult of_composed(std::shared_ptr<ComposedText> c) {
        CmdResult r;
        r.composed = std::move(c);
        return r;
    }
    static CmdResult of_bytes(std::string data, std::string type) {
        CmdResult r;
        r.binary = true;
        r.bytes = std::move(data);
        r.bytes_type = std::move(type);
        return r;
    }
};

// The operating system's description of an I/O failure in the shared form:
// "<message> (os error <code>)".
std::string io_err_text(int errnum);
std::string io_err_text(const std::error_code& ec);

}  // namespace vel
