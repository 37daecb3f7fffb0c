/*
 * Feeds command names and JSON argument text to the dispatcher and checks the result or the exact
 * error. The cases fix the order of the steps: the name is looked up first, then the arguments are
 * decoded, and only then does the command's body run. A failure at any of these steps comes back
 * as a result with ok false and a text, so callers need no exception handling for bad input. The
 * environment passed in stands for the host and records launches instead of performing them.
 */
#include "dispatcher.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace vel {
namespace {

struct Case {
    const char* name;
    const char* command;
    const char* args;
    const char* expected_error;  // exact text; nullptr = "must not be an argument error"
};

// Commands whose bodies are not part of this build answer "未实现：<name>"
// after decoding; an argument error must come before that.
TEST(Dispatcher, CaseTable) {
    // Each row fails at one particular check. "kv" is shorter than the shortest command, while
    // "kv_dek" has the length of kv_del and is told apart only by its text. 4294967296 is 2^32,
    // one above the largest u32. In the save_asset row both arguments are bad, and the missing dir
    // is reported rather than the numeric hash. An array in place of the argument object is
    // reported as a missing key.
    const Case cases[] = {
        {"unknown name", "kv_frobnicate", "{}", "Command kv_frobnicate not found"},
        {"length out of range", "kv", "{}", "Command kv not found"},
        {"same length, unknown", "kv_dek", "{}", "Command kv_dek not found"},
        {"wrong letter case", "KV_SAVE", "{}", "Command KV_SAVE not found"},
        {"kv_save without value", "kv_save", R"({"key":"a"})",
         "invalid args `value` for command `kv_save`: command kv_save missing required key value"},
        {"kv_save null key", "kv_save", R"({"key":null,"value":"x"})",
         "invalid args `key` for command `kv_save`: invalid type: null, expected a string"},
        {"inSec as digits", "ffmpeg_trim_audio", R"({"dataUrl":"d","inSec":"12","outSec":3})",
         "invalid args `inSec` for command `ffmpeg_trim_audio`: invalid type: string \"12\", expected f64"},
        {"crf fraction", "ffmpeg_transcode_video", R"({"dataUrl":"d","crf":23.5})",
         "invalid args `crf` for command `ffmpeg_transcode_video`: invalid type: floating point `23.5`, expected u32"},
        {"crf negative", "ffmpeg_transcode_video", R"({"dataUrl":"d","crf":-1})",
         "invalid args `crf` for command `ffmpeg_transcode_video`: invalid value: integer `-1`, expected u32"},
        {"crf too big", "ffmpeg_transcode_video", R"({"dataUrl":"d","crf":4294967296})",
         "invalid args `crf` for command `ffmpeg_transcode_video`: invalid value: integer `4294967296`, expected u32"},
        {"first failing argument wins", "save_asset", R"({"hash":5})",
         "invalid args `dir` for command `save_asset`: command save_asset missing required key dir"},
        {"list with a non-string", "save_refs", R"({"dir":"d","hashes":["a",1]})",
         "invalid args `hashes` for command `save_refs`: invalid type: integer `1`, expected a string"},
        {"kit file without name", "write_kit_files", R"({"root":"r","sub":"s","files":[{"text":"x"}]})",
         "invalid args `files` for command `write_kit_files`: missing field `name`"},
        {"kit file key twice", "write_kit_files", R"({"root":"r","sub":"s","files":[{"name":"a","name":"b"}]})",
         "invalid args `files` for command `write_kit_files`: duplicate field in `files`"},
        {"args not an object", "kv_del", "[]",
         "invalid args `key` for command `kv_del`: command kv_del missing required key key"},
    };
    test::RecordingEnv env;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CmdResult r = dispatch_command_text(c.command, c.args, env);
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.expected_error);
    }
}

TEST(Dispatcher, AcceptedArgumentShapes) {
    // An optional argument may be left out or be null, as the crf and iconB64 rows show. For
    // ms_pull_cmds, empty text is as good as an empty object.
    const std::pair<const char*, const char*> accepted[] = {
        {"ffmpeg_trim_audio", R"({"dataUrl":"d","inSec":12,"outSec":3.5})"},  // integer read as float
        {"ffmpeg_transcode_video", R"({"dataUrl":"d","crf":23})"},
        {"ffmpeg_transcode_video", R"({"dataUrl":"d","crf":null})"},
        {"ffmpeg_transcode_video", R"({"dataUrl":"d"})"},
        // A blank root: the body refuses it after decoding, so nothing is written.
        {"export_player_kit", R"({"root":" ","sub":"s","playerName":"p","files":[],"iconB64":null})"},
        {"export_player_kit", R"({"root":" ","sub":"s","playerName":"p","files":[{"name":"a","b64":null}]})"},
        {"sign_exported_exe", R"({"path":"p"})"},
        {"kv_save", R"({"key":"a","value":"b","unknown":[1,2,3]})"},  // unknown keys ignored
        {"ms_pull_cmds", ""},
        {"ms_pull_cmds", "{}"},
    };
    test::RecordingEnv env;
    for (const auto& [cmd, args] : accepted) {
        SCOPED_TRACE(std::string(cmd) + " " + args);
        CmdResult r = dispatch_command_text(cmd, args, env);
        if (!r.ok) {
            // The body may still fail for reasons of its own, so only the kind of error is
            // checked. Searching backwards from position 0 can match only at the start, which
            // makes this a prefix test.
            EXPECT_EQ(r.error.rfind("invalid args", 0), std::string::npos) << r.error;
        }
    }
}

TEST(Dispatcher, TableHasItsCommandsWithinTheirLengths) {
    const auto& names = command_names();
    // Adding or removing a command means changing this count, and a name outside 6 to 22
    // characters means changing the bounds below.
    EXPECT_EQ(names.size(), 48u);
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    for (const auto& n : names) {
        EXPECT_GE(n.size(), 6u);
        EXPECT_LE(n.size(), 22u);
    }
    // Every command is found by its exact name.
    test::RecordingEnv env;
    for (const auto& n : names) {
        CmdResult r = dispatch_command_text(n, "{}", env);
        if (!r.ok) {
            // Empty arguments make many commands fail on a missing key, which is fine here: that
            // error already proves the name was found.
            EXPECT_EQ(r.error.find("not found"), std::string::npos) << n;
        }
    }
}

TEST(Dispatcher, LoneSurrogateInAnArgumentDoesNotFailTheCommand) {
    test::RecordingEnv env;
    // open_external refuses the text, but only after decoding it: the
    // surrogate must not turn into an argument error.
    CmdResult r = dispatch_command_text("open_external", R"({"url":"https://a.example/\ud800x"})", env);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(env.launched.size(), 1u);
    EXPECT_EQ(env.launched[0], "https://a.example/\xEF\xBF\xBDx");
}

TEST(Dispatcher, MalformedArgumentTextIsAnErrorNotACrash) {
    test::RecordingEnv env;
    // The text ends right after the colon, so parsing fails. The error still has to name the
    // command it was meant for.
    CmdResult r = dispatch_command_text("kv_save", "{\"key\":", env);
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.error.find("kv_save"), std::string::npos);
}

}  // namespace
}  // namespace vel
