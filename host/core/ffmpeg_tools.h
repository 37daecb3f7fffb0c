// The media tools that hand work to the machine's own ffmpeg: a probe that
// finds it, an audio trim to MP3 and a video transcode to H.264/AAC MP4.
//
// ffmpeg is an outside program: it is searched for on every call (the search
// path, then /usr/bin, /usr/local/bin and /snap/bin), started with an argument
// list (never through a shell) with no standard input, a time limit after
// which its whole process group is killed, and an output size cap. Each call
// works in its own private folder (mode 0700) under the system's temporary
// folder, removed on every outcome, and the input may only be read by the
// demuxers of real media formats from plain files, so a crafted input (a
// playlist, a concat list) cannot pull other local files into the output.
#pragma once

#include "result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel {

struct FfmpegOptions {
    // The search path; nullopt reads the process's PATH.
    std::optional<std::string> path_env;
    // Folders tried, in order, after the search path.
    std::vector<std::string> fixed_dirs = {"/usr/bin", "/usr/local/bin", "/snap/bin"};
    int probe_timeout_ms = 15000;
    int trim_timeout_ms = 10 * 60 * 1000;
    int transcode_timeout_ms = 30 * 60 * 1000;
    // Largest output file accepted (bytes).
    uint64_t max_output = 512ull << 20;
    // Where the private working folders are made; "" = the system's.
    std::string tmp_root;
};

// The ffmpeg that answered "-version": `shown` is what the probe reports
// ("ffmpeg" when it came from the search path), `exe` the file that runs.
struct FfmpegFound {
    bool found = false;
    std::string shown;
    std::string exe;
    std::string version;
    Json encoders;  // {libx264, libmp3lame, aac}: which of them it has
};

FfmpegFound find_ffmpeg(const FfmpegOptions& opt);

// {found, path, version, encoders: {libx264, libmp3lame, aac}}; never fails.
CmdResult ffmpeg_probe(const FfmpegOptions& opt = {});
CmdResult ffmpeg_trim_audio(const std::string& data_url, double in_sec, double out_sec,
                            const FfmpegOptions& opt = {});
CmdResult ffmpeg_transcode_video(const std::string& data_url, std::optional<uint32_t> crf,
                                 const FfmpegOptions& opt = {});

// ---- parts, for tests ----

extern const char* const kFfmpegNotFound;
extern const char* const kTrimRangeInvalid;

// Seconds with exactly three decimals, whatever the locale.
std::string seconds3(double s);
// null -> 28; otherwise clamped to 18..40.
uint32_t effective_crf(std::optional<uint32_t> crf);
// Whether the range may be trimmed: 0 <= in < out and out - in <= 3600 (NaN fails).
bool trim_range_ok(double in_sec, double out_sec);
// The payload of a data URL: between the first "," and the next (or the end).
// false without any ",".
bool data_url_payload(const std::string& url, std::string_view& payload);

std::vector<std::string> trim_audio_args(const std::string& in_path, const std::string& out_path, double in_sec,
                                         double out_sec, uint64_t max_output);
std::vector<std::string> transcode_video_args(const std::string& in_path, const std::string& out_path, uint32_t crf,
                                              uint64_t max_output);

// One run of a child program.
struct ChildRun {
    bool started = false;
    std::string error;     // why it did not start (system text)
    int exit_code = -1;    // its exit code when it exited
    bool timed_out = false;  // killed at the time limit
    std::string out;       // its standard output, when captured (capped)
};
// Runs `exe` with `args` (argv[1..]) with standard input from /dev/null, its
// standard output captured up to `out_cap` bytes (0 = discarded), in its own
// process group, killed (group and all) after `timeout_ms`.
ChildRun run_child(const std::string& exe, const std::vector<std::string>& args, int timeout_ms, size_t out_cap);

}  // namespace vel
