// Byte runs handed over beside a command as memory files: kept under ids,
// read whole, named by the command's frame, and run through the lanes.
#include "command_runner.h"
#include "handed_files.h"
#include "json_text.h"
#include "test_env.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace vel {
namespace {

// A memory file holding `bytes`, not sealed (as a page could hand one).
OwnedFd memfd_with(const std::string& bytes) {
    OwnedFd fd(memfd_create("t", MFD_CLOEXEC));
    EXPECT_TRUE(fd);
    EXPECT_EQ(write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
}

std::vector<ByteRun> runs_of(const std::vector<std::string>& texts) {
    std::vector<ByteRun> runs;
    for (const auto& t : texts) runs.emplace_back(t);
    return runs;
}

std::string blob_ref(int k) { return std::string("{\"\\u0000velblob\":") + std::to_string(k) + "}"; }

TEST(HandedFiles, KeptUnderRandomIdsAndTakenOnce) {
    HandedFiles kept;
    std::vector<std::string> ids;
    int read_end[HandedFiles::kMaxKept + 1];
    for (size_t i = 0; i <= HandedFiles::kMaxKept; i++) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        read_end[i] = p[0];
        std::string id = kept.keep(OwnedFd(p[1]));
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        ids.push_back(id);
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    // Too many waiting: the oldest went (its write end is closed).
    EXPECT_EQ(kept.size(), HandedFiles::kMaxKept);
    char c;
    EXPECT_EQ(read(read_end[0], &c, 1), 0);
    EXPECT_FALSE(kept.take(ids.front()));
    EXPECT_TRUE(kept.take(ids.back()));
    EXPECT_FALSE(kept.take(ids.back())) << "taken twice";
    EXPECT_FALSE(kept.take("")) << "an empty id";
    EXPECT_FALSE(kept.take("0123456789abcdef0123456789abcdef"));
    for (int fd : read_end) close(fd);
}

TEST(HandedFiles, AComposedTextIsNeverTakenAsHandedBytes) {
    // An answer kept for the page must not stand in for a command's bytes.
    HandedFiles kept;
    auto c = std::make_shared<ComposedText>();
    c->texts = {"only a text"};
    std::string id = kept.keep(c);
    EXPECT_FALSE(kept.take(id));
    HandedFiles::Kept k = kept.take_any(id);
    EXPECT_EQ(k.composed, c);
    EXPECT_FALSE(k.file);
    EXPECT_FALSE(kept.take_any(id).composed) << "taken twice";
    std::string out, err;
    ASSERT_TRUE(compose_text(*c, out, err)) << err;
    EXPECT_EQ(out, "only a text");
    c->texts.push_back("a second text without a file between");
    EXPECT_FALSE(compose_text(*c, out, err));
}

TEST(HandedFiles, OnlyAWholeRegularFileIsRead) {
    std::string out, err;
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7 + (i >> 9));
    OwnedFd fd = memfd_with(bytes);
    lseek(fd.get(), 5, SEEK_SET);  // the position plays no part
    ASSERT_TRUE(read_handed_file(fd.get(), out, err)) << err;
    EXPECT_EQ(out, bytes);
    OwnedFd empty = memfd_with("");
    ASSERT_TRUE(read_handed_file(empty.get(), out, err)) << err;
    EXPECT_EQ(out, "");
    // Longer than the limit, a pipe (which could hang a reader), no file.
    EXPECT_FALSE(read_handed_file(fd.get(), out, err, bytes.size() - 1));
    EXPECT_NE(err.find("too long"), std::string::npos) << err;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_FALSE(read_handed_file(p[0], out, err));
    EXPECT_NE(err.find("not a file"), std::string::npos) << err;
    close(p[0]);
    close(p[1]);
    EXPECT_FALSE(read_handed_file(-1, out, err));
}

TEST(HandedFiles, AnAnswerFileIsSealed) {
    const std::string bytes = std::string("\x00\xff", 2) + "answer";
    OwnedFd fd = memory_file_of(bytes);
    ASSERT_TRUE(fd);
    std::string out, err;
    ASSERT_TRUE(read_handed_file(fd.get(), out, err)) << err;
    EXPECT_EQ(out, bytes);
    // The taker can change nothing of it.
    EXPECT_LT(pwrite(fd.get(), "x", 1, 0), 0);
    EXPECT_NE(ftruncate(fd.get(), 1), 0);
    EXPECT_NE(ftruncate(fd.get(), 100), 0);
}

TEST(HandedFiles, ASealedFileIsMappedAndAnyOtherRead) {
    // Either way the run holds the file's bytes; only a file that can no
    // longer change is mapped (a mapped file cut short would fault).
    std::string bytes(3 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    std::string err;
    for (bool sealed : {true, false}) {
        OwnedFd fd = sealed ? memory_file_of(bytes) : memfd_with(bytes);
        ASSERT_TRUE(fd);
        ByteRun run;
        ASSERT_TRUE(take_handed_run(fd.get(), run, err)) << err;
        fd = OwnedFd();  // the mapping outlives the descriptor
        EXPECT_EQ(run.size(), bytes.size());
        EXPECT_TRUE(run.view() == bytes) << sealed;
        ByteRun moved = std::move(run);
        EXPECT_EQ(run.size(), 0u);
        EXPECT_TRUE(std::move(moved).take_string() == bytes) << sealed;
    }
    // The limit holds for a mapped file too; an empty one is an empty run.
    ByteRun run;
    OwnedFd big = memory_file_of(bytes);
    EXPECT_FALSE(take_handed_run(big.get(), run, err, bytes.size() - 1));
    OwnedFd empty = memory_file_of("");
    ASSERT_TRUE(take_handed_run(empty.get(), run, err)) << err;
    EXPECT_EQ(run.size(), 0u);
}

TEST(HandedFiles, TheFrameNamesEachHandedRunOnce) {
    // A body string, handed bytes (not UTF-8) and handed text (invalid
    // UTF-8 is mended as in the body) in one command.
    const std::string inline_text = "中z";
    const std::string bytes = std::string("\xFF\x00\xC3", 3) + "raw";
    const std::string text = "文\xC3";
    std::string json = R"({"a":)" + blob_ref(0) + R"(,"b":)" + blob_ref(1) + R"(,"c":)" + blob_ref(2) + "}";
    const std::string n = std::to_string(json.size());
    std::string frame = n + ";2,f" + std::to_string(bytes.size()) + ",t" + std::to_string(text.size());
    std::vector<ByteRun> handed = runs_of({bytes, text});
    std::string err;
    auto parsed = parse_framed_args(json + inline_text, frame, err, &handed);
    ASSERT_TRUE(parsed) << err;
    EXPECT_EQ(parsed->args["a"], inline_text);
    auto bin = bytes_of(*parsed, parsed->args["b"]);
    ASSERT_TRUE(bin);
    EXPECT_EQ(*bin, bytes);
    EXPECT_EQ(parsed->args["c"], "文\xEF\xBF\xBD");

    // Runs missing, of another length, left over, or not given at all.
    std::string one = R"({"b":)" + blob_ref(0) + "}";
    const std::string m = std::to_string(one.size());
    struct Case { std::string frame; std::vector<std::string> runs; bool given; const char* why; };
    for (const Case& c : {Case{m + ";f3", {}, true, "handed bytes missing"},
                          Case{m + ";f3", {"abcd"}, true, "handed bytes of another length"},
                          Case{m + ";t3", {"abc", "def"}, true, "handed bytes left over"},
                          Case{m + ";f3", {}, false, "handed bytes missing"},
                          Case{m + ";fx", {"abc"}, true, "bad string length"}}) {
        std::vector<ByteRun> runs = runs_of(c.runs);
        EXPECT_FALSE(parse_framed_args(std::string(one), c.frame, err, c.given ? &runs : nullptr)) << c.frame;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.frame << ": " << err;
    }
}

TEST(HandedFiles, ACommandTakesItsHandedBytesThroughTheLane) {
    test::RecordingEnv env;
    gchar* dir = g_dir_make_tmp("vel-handed-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    std::string bytes(2 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>((i * 31) ^ (i >> 11));
    auto run = [&](const std::string& name, const std::string& json, const std::string& frame,
                   std::vector<OwnedFd> handed) {
        std::promise<CmdResult> done;
        CommandRunner runner(env);
        runner.submit(name, json, frame, [&](CmdResult r) { done.set_value(std::move(r)); }, std::move(handed));
        return done.get_future().get();
    };
    const std::string args = std::string(R"({"dir":)") + nlohmann::json(dir).dump() +
                             R"(,"hash":null,"mime":"image/png","bytes":)" + blob_ref(0) + "}";
    const std::string frame = std::to_string(args.size()) + ";f" + std::to_string(bytes.size());
    std::vector<OwnedFd> handed;
    handed.push_back(memfd_with(bytes));
    CmdResult saved = run("save_asset_bytes", args, frame, std::move(handed));
    ASSERT_TRUE(saved.ok) << saved.error;
    const std::string key = saved.value.get<std::string>();

    // A sealed memory file, as the web process hands them, is mapped: the
    // same key.
    std::vector<OwnedFd> sealed;
    sealed.push_back(memory_file_of(bytes));
    CmdResult mapped = run("save_asset_bytes", args, frame, std::move(sealed));
    ASSERT_TRUE(mapped.ok) << mapped.error;
    EXPECT_EQ(mapped.value, saved.value);

    // The same bytes inside the request give the same key.
    CmdResult inline_saved = run("save_asset_bytes", args + bytes, std::to_string(args.size()) + ";b" +
                                 std::to_string(bytes.size()), {});
    ASSERT_TRUE(inline_saved.ok) << inline_saved.error;
    EXPECT_EQ(inline_saved.value, saved.value);

    CmdResult loaded = run("load_asset_bytes", std::string(R"({"dir":)") + nlohmann::json(dir).dump() +
                           R"(,"hash":)" + nlohmann::json(key).dump() + "}", "", {});
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.bytes, bytes);
    EXPECT_EQ(loaded.bytes_type, "image/png");

    // Something that is no file is refused before the command runs.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::vector<OwnedFd> piped;
    piped.push_back(OwnedFd(p[0]));
    CmdResult refused = run("save_asset_bytes", args, frame, std::move(piped));
    close(p[1]);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("invalid args for command `save_asset_bytes`"), std::string::npos) << refused.error;

    std::string rm = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(system(rm.c_str()), 0);
    g_free(dir);
}

}  // namespace
}  // namespace vel
