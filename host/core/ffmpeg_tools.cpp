/*
 * Finds a working ffmpeg and uses it to cut audio to MP3 and to turn video into MP4, with data
 * URLs in and out. Each tool first calls find_ffmpeg, then gives run_tool a Job and a function
 * that builds the arguments. run_tool decodes the input into a private folder, runs the program
 * through run_child and reads the result back before the folder is removed. What a found program
 * said about itself is kept in a map under a mutex, shared by all threads, and asked anew when its
 * file changes. ffmpeg_probe reports the same finding without running a tool.
 */
#include "ffmpeg_tools.h"

#include "asset_store.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vel {
namespace fs = std::filesystem;

const char* const kFfmpegNotFound =
    "未检测到 ffmpeg——请先安装（Debian / Ubuntu：sudo apt install ffmpeg；Fedora：sudo dnf install ffmpeg；"
    "Arch：sudo pacman -S ffmpeg；或用发行版的软件包管理器安装 ffmpeg 后重试）";
const char* const kTrimRangeInvalid = "裁剪区间无效（需 0 <= 起点 < 止点，且不超过 1 小时）";

namespace {

constexpr uint64_t kMaxInput = 314572800;  // 300 MiB of decoded input
constexpr size_t kProbeOutCap = 1 << 20;

// The demuxers an input may be read with: real audio and video formats only
// (no playlists, concat lists, image sequences or other formats that open
// further files).
constexpr const char* kInputFormats =
    "wav,w64,mp3,ogg,flac,aac,mov,mp4,m4a,3gp,matroska,webm,avi,flv,mpeg,mpegts,asf,aiff,caf,amr,ac3,eac3,"
    "au,voc,wv,ape,tta,h264,hevc,m4v,mpegvideo,mjpeg";

std::string sys_text(int err) {
    return std::strerror(err);
}

bool executable_file(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The first line of a text, invalid UTF-8 replaced, trimmed.
std::string first_line(const std::string& out) {
    std::string line = out.substr(0, out.find('\n'));
    gchar* valid = g_utf8_make_valid(line.c_str(), static_cast<gssize>(line.size()));
    std::string s = valid ? valid : "";
    g_free(valid);
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A working folder of one call: made private, removed with everything in it
// however the call ends.
class WorkDir {
public:
    // mkdtemp creates the folder for this user alone and writes the final name over the six X
    // characters, hence the writable copy ending in NUL. On failure path_ stays empty, which
    // run_tool tests before it asks for file names.
    explicit WorkDir(const std::string& root) {
        std::string base = root.empty() ? std::string(g_get_tmp_dir()) : root;
        std::string tmpl = (fs::path(base) / "vellora-ffmpeg-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) path_ = buf.data();
        else error_ = sys_text(errno);
    }
    ~WorkDir() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    std::string file(const char* name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
    std::string error_;
};

std::string write_new_file(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return sys_text(errno);
    constexpr size_t kSlice = size_t(1) << 20;  // large single writes are slow
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, std::min(kSlice, bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return sys_text(e);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return sys_text(errno);
    return "";
}

// Reads a regular file of at most `cap` bytes. "" or the error text.
std::string read_output(const std::string& path, uint64_t cap, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return sys_text(errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return "ffmpeg 输出不是普通文件";
    }
    // The cap itself is refused as well: ffmpeg gets the same number as -fs, so a file that
    // reached it may have been cut off. With a cap of 104857600, a file of 104857600 bytes fails
    // with "100MB" in the text and one of 104857599 passes.
    if (static_cast<uint64_t>(st.st_size) >= cap) {
        ::close(fd);
        return "ffmpeg 输出超过 " + std::to_string(cap >> 20) + "MB 上限，已放弃";
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return "";
}

// The encoders of the ones the tools use that this ffmpeg has.
Json encoders_of(const std::string& exe, int timeout_ms) {
    // Only names listed here can turn true, and run_tool takes an absent name as false, so an
    // encoder a new tool needs must be added here. A failed run leaves them all false.
    Json enc = {{"libx264", false}, {"libmp3lame", false}, {"aac", false}};
    ChildRun r = run_child(exe, {"-hide_banner", "-encoders"}, timeout_ms, kProbeOutCap);
    if (!r.started || r.exit_code != 0) return enc;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t end = r.out.find('\n', pos);
        if (end == std::string::npos) end = r.out.size();
        std::string_view line(r.out.data() + pos, end - pos);
        pos = end + 1;
        // " A....D libmp3lame   libmp3lame MP3 ..." : flags, then the name.
        size_t a = line.find_first_not_of(' ');
        if (a == std::string_view::npos) continue;
        size_t flags_end = line.find(' ', a);
        if (flags_end == std::string_view::npos) continue;
        // In the sample line the flags start at 1 and end before 7, and the name starts at 8 and
        // ends before 18, which cuts out "libmp3lame". A line with fewer than two words is
        // skipped.
        size_t n0 = line.find_first_not_of(' ', flags_end);
        if (n0 == std::string_view::npos) continue;
        size_t n1 = line.find(' ', n0);
        std::string name(line.substr(n0, n1 == std::string_view::npos ? std::string_view::npos : n1 - n0));
        if (enc.contains(name)) enc[name] = true;
    }
    return enc;
}

// What a found ffmpeg answered ("-version" and its encoders), kept while its
// file stays the same (same inode, size and change times), so that a call
// does not start ffmpeg twice more just to learn what it already knows.
struct Known {
    dev_t dev;
    ino_t ino;
    off_t size;
    // The change time also catches a file replaced with its old modification time put back.
    struct timespec mtime, ctime;
    std::string version;
    Json encoders;
};
// Guards known. It is not held while ffmpeg runs, so two threads may ask the same program at once;
// the later answer then replaces the earlier.
std::mutex known_mu;
std::map<std::string, Known> known;

bool same_file(const Known& k, const struct stat& st) {
    return k.dev == st.st_dev && k.ino == st.st_ino && k.size == st.st_size &&
           k.mtime.tv_sec == st.st_mtim.tv_sec && k.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           k.ctime.tv_sec == st.st_ctim.tv_sec && k.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Asks a candidate "-version" (and its encoders), or answers from what the
// same unchanged file said before. false when it does not answer with 0.
bool ask_ffmpeg(const std::string& exe, int timeout_ms, std::string& version, Json& encoders) {
    // Taken before the program is run: if the file is replaced meanwhile, the entry stored below
    // carries the old identity and the next call asks again.
    struct stat st{};
    if (::stat(exe.c_str(), &st) != 0) return false;
    {
        std::lock_guard<std::mutex> lock(known_mu);
        auto it = known.find(exe);
        if (it != known.end() && same_file(it->second, st)) {
            version = it->second.version;
            encoders = it->second.encoders;
            return true;
        }
    }
    ChildRun r = run_child(exe, {"-version"}, timeout_ms, kProbeOutCap);
    if (!r.started || r.timed_out || r.exit_code != 0) return false;
    version = first_line(r.out);
    encoders = encoders_of(exe, timeout_ms);
    std::lock_guard<std::mutex> lock(known_mu);
    known[exe] = Known{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, version, encoders};
    return true;
}

// The part shared by both tools: find, decode, check the encoders, run,
// read. `check` runs after ffmpeg was found (the range check of the trim).
struct Job {
    const char* in_name;
    const char* out_name;
    const char* too_big;
    const char* failed;
    const char* mime_prefix;
    std::vector<const char*> encoders;
    int timeout_ms;
};

// Runs one job from data URL to data URL. args_for receives the input and output paths and is
// called once, after the input file is written. Every return after the WorkDir is made also
// removes the folder with both files.
CmdResult run_tool(const Job& job, const FfmpegFound& ff, const std::string& data_url, const FfmpegOptions& opt,
                   const std::function<std::vector<std::string>(const std::string&, const std::string&)>& args_for) {
    std::string_view payload;
    if (!data_url_payload(data_url, payload)) return CmdResult::failure("bad data url");
    // Refuse an input that is too large before decoding it.
    if (payload.size() / 4 * 3 > kMaxInput + 3) return CmdResult::failure(job.too_big);
    std::string bytes;
    if (auto err = base64_decode(payload, bytes); !err.empty()) return CmdResult::failure(err);
    // The test before decoding allows three bytes of padding, so the exact one follows. 314572801
    // bytes arrive as 419430404 characters, which counts as 314572803 and passes there, but is
    // refused here.
    if (bytes.size() > kMaxInput) return CmdResult::failure(job.too_big);

    for (const char* e : job.encoders) {
        if (!ff.encoders.value(e, false)) {
            return CmdResult::failure(std::string("本机 ffmpeg 缺少 ") + e +
                                      " 编码器，无法处理（请安装带 " + e + " 的 ffmpeg，例如发行版官方软件包）");
        }
    }

    WorkDir dir(opt.tmp_root);
    if (dir.path().empty()) return CmdResult::failure(dir.error());
    std::string in_path = dir.file(job.in_name);
    std::string out_path = dir.file(job.out_name);
    if (auto err = write_new_file(in_path, bytes); !err.empty()) return CmdResult::failure(err);
    // Swapping with an empty string gives the memory back, up to 300 MiB, before ffmpeg runs;
    // clear would keep it reserved.
    std::string().swap(bytes);

    ChildRun r = run_child(ff.exe, args_for(in_path, out_path), job.timeout_ms, 0);
    if (!r.started) return CmdResult::failure("调用 ffmpeg 失败: " + r.error);
    if (r.timed_out) {
        return CmdResult::failure("ffmpeg 运行超过 " + std::to_string(job.timeout_ms / 1000) + " 秒，已终止");
    }
    if (r.exit_code != 0) return CmdResult::failure(job.failed);
    std::string out;
    if (auto err = read_output(out_path, opt.max_output, out); !err.empty()) return CmdResult::failure(err);
    return CmdResult::success(std::string(job.mime_prefix) + base64_encode(out));
}

}  // namespace

// to_chars ignores the locale, so the separator is a dot even where printf would write a comma;
// 1.5 gives "1.500".
std::string seconds3(double s) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, s, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

// No value gives 28; others are held within 18 to 40, so 10 gives 18 and 51 gives 40. A lower
// number means better quality and a larger file.
uint32_t effective_crf(std::optional<uint32_t> crf) {
    if (!crf) return 28;
    return std::clamp<uint32_t>(*crf, 18, 40);
}

// NaN fails because each comparison with it is false. The limit is on the length and not on the
// end: 7200 to 7260 and 0 to 3600 pass, 0 to 3601 and 5 to 5 do not.
bool trim_range_ok(double in_sec, double out_sec) {
    return in_sec >= 0 && in_sec < out_sec && out_sec - in_sec <= 3600;
}

// Takes what lies between the first comma and the second one or the end;
// "data:audio/wav;base64,AAAA" gives "AAAA". The head is not examined. The view points into url,
// which must outlive it.
bool data_url_payload(const std::string& url, std::string_view& payload) {
    size_t comma = url.find(',');
    if (comma == std::string::npos) return false;
    size_t next = url.find(',', comma + 1);
    payload = std::string_view(url).substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    return true;
}

// These options must stand before "-i", as ffmpeg applies options to the next file named. The two
// whitelists limit the input to local files and to the demuxers in kInputFormats, and "-nostdin"
// keeps ffmpeg from reading commands.
static std::vector<std::string> input_head() {
    return {"-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file",
            "-format_whitelist", kInputFormats};
}

std::vector<std::string> trim_audio_args(const std::string& in_path, const std::string& out_path, double in_sec,
                                         double out_sec, uint64_t max_output) {
    auto a = input_head();
    // With "-ss" before "-i" ffmpeg seeks in the input, and "-t" takes a length: 12.5 to 20
    // becomes "-ss 12.500" and "-t 7.500". "-vn" leaves out pictures such as cover art.
    for (const std::string& s : {std::string("-ss"), seconds3(in_sec), std::string("-i"), in_path, std::string("-t"),
                                 seconds3(out_sec - in_sec), std::string("-vn"), std::string("-c:a"),
                                 std::string("libmp3lame"), std::string("-q:a"), std::string("4"), std::string("-fs"),
                                 std::to_string(max_output), out_path}) {
        a.push_back(s);
    }
    return a;
}

std::vector<std::string> transcode_video_args(const std::string& in_path, const std::string& out_path, uint32_t crf,
                                              uint64_t max_output) {
    auto a = input_head();
    for (const std::string& s :
         {std::string("-i"), in_path, std::string("-c:v"), std::string("libx264"), std::string("-preset"),
          std::string("veryfast"), std::string("-crf"), std::to_string(crf), std::string("-pix_fmt"),
          std::string("yuv420p"), std::string("-c:a"), std::string("aac"), std::string("-b:a"), std::string("128k"),
          std::string("-movflags"), std::string("+faststart"), std::string("-fs"), std::to_string(max_output),
          out_path}) {
        a.push_back(s);
    }
    return a;
}

// Starts exe without a shell and waits for its end or the timeout. With out_cap above 0 its
// standard output is collected up to that many bytes. started is set only once the program runs;
// before that, error tells what failed.
ChildRun run_child(const std::string& exe, const std::vector<std::string>& args, int timeout_ms, size_t out_cap) {
    ChildRun r;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipefd[2] = {-1, -1};
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        r.error = sys_text(errno);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_cap > 0) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    else posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Its messages go where ours go; the exit code is what counts.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
    // Blocked and ignored signals pass to a child, so it gets an empty mask and default handling
    // instead of this process's own.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A new process group, numbered like the child, lets the timeout below also kill processes the
    // child started.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(pipefd[1]);
    if (rc != 0) {
        ::close(pipefd[0]);
        r.error = sys_text(rc);
        return r;
    }
    r.started = true;

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(1, timeout_ms));
    auto left_ms = [&] {
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<long long>(0, d));
    };
    int status = 0;
    bool reaped = false;
    // Turns false at the end of the pipe, which can show because this process has closed its own
    // write end. With out_cap 0 the child holds no copy, so the end comes at once and the loop
    // then only sleeps and checks.
    bool open = true;
    char buf[65536];
    while (!reaped) {
        if (open) {
            struct pollfd p{pipefd[0], POLLIN, 0};
            // Waits 50 ms at most, so that the child's end and the deadline are seen even while it
            // prints nothing.
            int pr = ::poll(&p, 1, std::min(left_ms(), 50));
            if (pr > 0) {
                ssize_t n = ::read(pipefd[0], buf, sizeof buf);
                if (n > 0) {
                    // Beyond the cap the bytes are still read and dropped, or the child would
                    // block on a full pipe. With 1040000 of 1048576 bytes kept, a read of 65536
                    // adds 8576.
                    size_t room = out_cap > r.out.size() ? out_cap - r.out.size() : 0;
                    r.out.append(buf, std::min(room, static_cast<size_t>(n)));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    open = false;
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left_ms(), 5)));
        }
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) reaped = true;
        else if (w < 0 && errno != EINTR) {
            r.error = sys_text(errno);
            break;
        }
        if (!reaped && left_ms() == 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            // Waits for the killed child, which would otherwise stay behind as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            r.timed_out = true;
            reaped = true;
        }
    }
    ::close(pipefd[0]);
    if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    return r;
}

FfmpegFound find_ffmpeg(const FfmpegOptions& opt) {
    struct Cand {
        std::string shown, exe;
    };
    std::vector<Cand> cands;
    std::string path = opt.path_env ? *opt.path_env : (std::getenv("PATH") ? std::getenv("PATH") : "");
    // The bare command, as the search path resolves it (empty entries, the
    // current folder, are not searched).
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find(':', pos);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(pos, end - pos);
        pos = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        std::string p = (fs::path(dir) / "ffmpeg").string();
        if (executable_file(p)) {
            cands.push_back({"ffmpeg", p});
            // Only the first match on the path counts, as for a shell; the fixed folders below are
            // then all added in order.
            break;
        }
    }
    for (const auto& dir : opt.fixed_dirs) {
        std::string p = (fs::path(dir) / "ffmpeg").string();
        if (executable_file(p)) cands.push_back({p, p});
    }
    // A candidate that does not answer is passed over, so a broken ffmpeg on the path does not
    // hide a working one in a fixed folder.
    for (const auto& c : cands) {
        FfmpegFound f{true, c.shown, c.exe, "", Json::object()};
        if (ask_ffmpeg(c.exe, opt.probe_timeout_ms, f.version, f.encoders)) return f;
    }
    return {};
}

// A missing ffmpeg is a success with found false, and the three encoder keys are there in both
// cases.
CmdResult ffmpeg_probe(const FfmpegOptions& opt) {
    FfmpegFound f = find_ffmpeg(opt);
    Json j = Json::object();
    j["found"] = f.found;
    j["path"] = f.shown;
    j["version"] = f.version;
    j["encoders"] = f.found ? f.encoders : Json{{"libx264", false}, {"libmp3lame", false}, {"aac", false}};
    return CmdResult::success(std::move(j));
}

// The search comes before the range check, so a missing ffmpeg is reported first even for a bad
// range.
CmdResult ffmpeg_trim_audio(const std::string& data_url, double in_sec, double out_sec, const FfmpegOptions& opt) {
    FfmpegFound ff = find_ffmpeg(opt);
    if (!ff.found) return CmdResult::failure(kFfmpegNotFound);
    if (!trim_range_ok(in_sec, out_sec)) return CmdResult::failure(kTrimRangeInvalid);
    Job job{"in_audio.bin", "out_audio.mp3", "音频超过 300MB，拒绝裁剪",
            "ffmpeg 音频裁剪失败（源格式不受支持或缺少 libmp3lame）", "data:audio/mpeg;base64,", {"libmp3lame"},
            opt.trim_timeout_ms};
    return run_tool(job, ff, data_url, opt, [&](const std::string& in, const std::string& out) {
        return trim_audio_args(in, out, in_sec, out_sec, opt.max_output);
    });
}

CmdResult ffmpeg_transcode_video(const std::string& data_url, std::optional<uint32_t> crf, const FfmpegOptions& opt) {
    uint32_t q = effective_crf(crf);
    FfmpegFound ff = find_ffmpeg(opt);
    if (!ff.found) return CmdResult::failure(kFfmpegNotFound);
    // Both encoders are demanded up front, even for a video without sound.
    Job job{"in.bin", "out.mp4", "视频超过 300MB，拒绝转码", "ffmpeg 转码失败（源文件可能损坏或编码不受支持）",
            "data:video/mp4;base64,", {"libx264", "aac"}, opt.transcode_timeout_ms};
    return run_tool(job, ff, data_url, opt, [&](const std::string& in, const std::string& out) {
        return transcode_video_args(in, out, q, opt.max_output);
    });
}

}  // namespace vel
