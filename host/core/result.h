// Command results: a JSON value or a user-facing error text. Bodies return
// these; nothing throws across the command boundary.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <system_error>
#include <utility>

namespace vel {

using Json = nlohmann::json;

struct CmdResult {
    bool ok = true;
    Json value;         // the answer when ok (null for "no value")
    std::string error;  // the error text when !ok

    static CmdResult success(Json v = nullptr) { return CmdResult{true, std::move(v), {}}; }
    static CmdResult failure(std::string text) { return CmdResult{false, nullptr, std::move(text)}; }
};

// The operating system's description of an I/O failure in the shared form:
// "<message> (os error <code>)".
std::string io_err_text(int errnum);
std::string io_err_text(const std::error_code& ec);

}  // namespace vel
