// Finds a program command by name, decodes its arguments by key and runs its
// body. Every program command goes through `dispatch_command`.
#pragma once

#include "json_text.h"
#include "result.h"

#include <string>
#include <string_view>
#include <vector>

namespace vel {

class HostEnv;

// Runs one command. Never throws. Argument texts are moved out of `args`.
CmdResult dispatch_command(std::string_view name, ParsedArgs& args, HostEnv& env);

// Parses the argument text and dispatches. Malformed argument text answers an
// error text naming the command.
CmdResult dispatch_command_text(std::string_view name, std::string&& args_json, HostEnv& env);

// The same for a framed body (see parse_framed_args), with the runs handed
// over beside it. On return `handed` holds every byte run of the command,
// for the caller to free when it likes (giving back the memory of large
// runs takes a while).
CmdResult dispatch_framed(std::string_view name, std::string&& body, const std::string& frame, HostEnv& env,
                          std::vector<ByteRun>* handed = nullptr);

// Names of every command in the table, in table order.
const std::vector<std::string>& command_names();

}  // namespace vel
