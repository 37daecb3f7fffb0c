// Signing exported games with the author's own certificate: the status
// judging, the text cleaning, the command's refusals, and a real signature
// checked by the openssl program a player would use.
#include "signing.h"

#include "files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vel;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp rewrites the six X characters inside t, so it needs a writable buffer; the
        // folder it makes is open to this user only.
        std::string t = (fs::temp_directory_path() / "vel-sign-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// Runs the openssl program without a shell; answers its exit code.
int run_openssl(const std::vector<std::string>& args) {
    // File names, such as the Chinese one below, reach openssl as they are, with no quoting. The
    // child borrows the character pointers from args, which stays alive until execvp replaces the
    // process.
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("openssl"));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execvp("openssl", argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
        // from the test process, and 127 keeps a missing program from looking like success.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_all(const fs::path& p) {
    std::string out;
    read_file(p.string(), out);
    return out;
}

}  // namespace

// The first trimmed line that begins with STATUS= decides, and only the exact text STATUS=Valid
// passes. Otherwise the error is the prefix, that line if there is one, then a space and the
// trimmed error output if there is some: "STATUS=ERR boom" with "  more  " gives "P：STATUS=ERR
// boom more", and "broken" alone gives "P： broken".
TEST(Signing, JudgingTable) {
    struct Case {
        const char* name;
        const char* out;
        const char* err;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"valid", "STATUS=Valid\n", "", true, ""},
        {"valid with trailing spaces and CRLF", "noise\r\n   STATUS=Valid   \r\n", "", true, ""},
        {"first status line counts", "STATUS=HashMismatch\nSTATUS=Valid\n", "", false, "P：STATUS=HashMismatch"},
        {"other status", "STATUS=NotSigned", "", false, "P：STATUS=NotSigned"},
        {"status with error output", "STATUS=ERR boom\n", "  more  \n", false, "P：STATUS=ERR boom more"},
        {"no status line", "hello\nworld\n", "", false, "P："},
        {"no status line, error output", "", "  broken\n", false, "P： broken"},
        {"lower case is not a status", "status=Valid\n", "", false, "P："},
        {"valid with a suffix is not valid", "STATUS=Validity\n", "", false, "P：STATUS=Validity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CmdResult r = judge_sign_output(c.out, c.err, "P：");
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) EXPECT_EQ(r.value, "signed");
        else EXPECT_EQ(r.error, c.error);
    }
}

TEST(Signing, SanitiserAndSubject) {
    EXPECT_EQ(sanitize_sign_text(std::string("\"',,'\"")), std::nullopt);  // quotes and commas only
    EXPECT_EQ(sanitize_sign_text(std::nullopt), std::nullopt);
    EXPECT_EQ(sanitize_sign_text(std::string("   ")), std::nullopt);
    // Separators, quotes and line ends are dropped inside the text and the blanks at both ends go
    // too, leaving the six letters.
    EXPECT_EQ(sanitize_sign_text(std::string(" A|u`t\\h,o\"r\r\n ")), "Author");
    std::string long_name;
    // Each of these characters takes three bytes in UTF-8, so the name is 135 bytes and the cut
    // leaves 120. A limit of 40 bytes would stop after 13 characters and one stray byte.
    for (int i = 0; i < 45; ++i) long_name += "作";
    auto cut = sanitize_sign_text(long_name);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut, long_name.substr(0, 40 * 3));  // 40 characters, never a broken one
    // An empty organisation cleans to nothing, and the subject then falls back to Independent
    // Developer for O.
    EXPECT_EQ(author_subject("小明", sanitize_sign_text(std::string(""))),
              "CN=小明, O=Independent Developer, OU=Made with Vellora Visual Editor, C=CN");
    EXPECT_EQ(author_subject("小明", std::string("工作室")),
              "CN=小明, O=工作室, OU=Made with Vellora Visual Editor, C=CN");
}

TEST(Signing, RefusesMissingFilesAndMissingProfile) {
    TempDir t;
    const fs::path keys = t.path / "keys";
    const std::string missing = (t.path / "nope").string();
    CmdResult r = sign_exported_exe(missing, std::string("A"), std::nullopt, keys.string());
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error, "要签名的文件不存在：" + missing);

    // A folder and a link count as missing.
    fs::create_directory(t.path / "dir");
    write_bytes(t.path / "real", "x");
    fs::create_symlink(t.path / "real", t.path / "link");
    // The link points to a real file and is still refused, so the path itself is judged and not
    // its target.
    for (const char* name : {"dir", "link"}) {
        const std::string p = (t.path / name).string();
        r = sign_exported_exe(p, std::string("A"), std::nullopt, keys.string());
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error, "要签名的文件不存在：" + p);
    }

    // No author (or one that cleans away): no built-in key, an error naming the profile.
    for (auto author : {std::optional<std::string>(), std::optional<std::string>("\",'")}) {
        r = sign_exported_exe((t.path / "real").string(), author, std::nullopt, keys.string());
        ASSERT_FALSE(r.ok);
        EXPECT_NE(r.error.find("作者信息"), std::string::npos) << r.error;
    }
    // A refusal must leave nothing behind: neither a signature beside the program nor a key
    // folder.
    EXPECT_FALSE(fs::exists(t.path / "real.sig"));
    EXPECT_FALSE(fs::exists(keys));
}

TEST(Signing, SignedProgramVerifiesAndATamperedOneDoesNot) {
    TempDir t;
    const fs::path keys = t.path / "private";
    const fs::path game = t.path / "export" / "我的游戏";
    fs::create_directories(game.parent_path());
    std::string program(300000, '\0');
    // The factor 131 is odd, so each run of 256 bytes holds every byte value once, zero and line
    // ends included: 0, 131, 6, 137 and so on. Such content shows up a signer that treats the
    // program as text.
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>((i * 131) & 0xFF);
    write_bytes(game, program);

    CmdResult r = sign_exported_exe(game.string(), std::string("小明"), std::string(""), keys.string());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "signed");
    const fs::path sig = game.string() + ".sig";
    ASSERT_TRUE(fs::is_regular_file(sig));

    // The private folder is 0700, its files 0600; no key lies anywhere else.
    struct stat st{};
    ASSERT_EQ(stat(keys.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int certs = 0;
    fs::path cert_file;
    for (const auto& e : fs::directory_iterator(keys)) {
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
        if (e.path().extension() == ".crt") {
            ++certs;
            cert_file = e.path();
        }
    }
    EXPECT_EQ(certs, 1);
    for (const auto& e : fs::recursive_directory_iterator(t.path)) {
        if (!e.is_regular_file() || e.path().parent_path() == keys) continue;
        EXPECT_EQ(read_all(e.path()).find("PRIVATE KEY"), std::string::npos) << e.path();
    }

    // The certificate: the author's subject, RSA 3072, code signing, SHA-256.
    const fs::path text = t.path / "cert.txt";
    // run_openssl discards standard output, so the description has to go to a file through -out.
    ASSERT_EQ(run_openssl({"x509", "-in", cert_file.string(), "-noout", "-text", "-out", text.string()}), 0);
    const std::string desc = read_all(text);
    EXPECT_NE(desc.find("Code Signing"), std::string::npos);
    EXPECT_NE(desc.find("3072 bit"), std::string::npos);
    EXPECT_NE(desc.find("sha256WithRSAEncryption"), std::string::npos);
    EXPECT_NE(desc.find("OU = Made with Vellora Visual Editor"), std::string::npos);
    EXPECT_NE(desc.find("O = Independent Developer"), std::string::npos);

    // As a player checks it.
    const std::vector<std::string> verify = {"cms", "-verify", "-binary", "-inform", "DER", "-in", sig.string(),
                                             "-content", game.string(), "-noverify", "-out", "/dev/null"};
    // The signature is detached, so -content supplies the program's bytes. -noverify leaves out
    // the judging of the certificate and tests just the signature over the content.
    EXPECT_EQ(run_openssl(verify), 0);
    const std::vector<std::string> chain = {"cms", "-verify", "-binary", "-inform", "DER", "-in", sig.string(),
                                            "-content", game.string(), "-CAfile", cert_file.string(),
                                            "-purpose", "any", "-out", "/dev/null"};
    // Here the certificate is judged too, with itself as the trusted root. -purpose any is needed
    // because cms otherwise asks for a mail-signing certificate, and this one is for code signing.
    EXPECT_EQ(run_openssl(chain), 0);

    // A second export reuses the same certificate.
    CmdResult again = sign_exported_exe(game.string(), std::string("小明"), std::nullopt, keys.string());
    ASSERT_TRUE(again.ok) << again.error;
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(keys)) ++files;
    // One certificate and one other file: a second set under new names would raise the count. This
    // call passed no organisation where the first passed an empty one, so both must lead to the
    // same certificate.
    EXPECT_EQ(files, 2);

    // One byte of the program changes: the signature no longer holds.
    program[12345] ^= 1;
    // verify names the same paths, so the signature on disk is now held against content that
    // differs by one bit.
    write_bytes(game, program);
    EXPECT_NE(run_openssl(verify), 0);
}
