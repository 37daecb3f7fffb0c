/*
 * Signs an exported program with a self-signed certificate of the author's own and checks the
 * result from disk. sign_exported_exe filters the texts, prepares the private folder, finds or
 * makes the certificate and key, writes the detached signature beside the program and reads both
 * back. Failures travel as error texts into one status line, which judge_sign_output turns into
 * the command's answer. Failed OpenSSL calls leave entries in the thread's error queue, so it is
 * emptied along the way and once more at the end.
 */
#include "signing.h"

#include "files.h"
#include "paths.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vel {

namespace {

constexpr const char* kSignOu = "Made with Vellora Visual Editor";
constexpr const char* kAuthorPrefix = "作者署名未生效：";
constexpr const char* kNoProfile =
    "未设置游戏作者信息（文件 → 🔐 CA签名），游戏未签名：编辑器不带内置证书";

// ---- small RAII wrappers ---------------------------------------------------------------

struct Free {
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
template <class T> using Own = std::unique_ptr<T, Free>;

// The last OpenSSL error as one line (the queue emptied).
std::string ssl_error(const char* what) {
    // The message comes from the first code taken, the oldest in the queue; the loop then drains
    // the rest so that a later call does not report them. With an empty queue only `what` is
    // returned.
    unsigned long code = ERR_get_error();
    unsigned long last = code;
    while (unsigned long more = ERR_get_error()) last = more;
    (void)last;
    std::string s = what;
    if (code) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        s += ": ";
        s += buf;
    }
    return s;
}

std::string trim(std::string_view s) {
    size_t a = 0, b = s.size();
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (a < b && ws(s[a])) ++a;
    while (b > a && ws(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

std::string hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// ---- private files ---------------------------------------------------------------------

// The private folder: created 0700 when missing; an existing one must be a
// folder of this user (not a link), and is brought back to 0700.
std::string ensure_private_dir(const std::string& dir) {
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return io_err_text(errno);
        // EEXIST means that another process made the entry since the lstat above; the second lstat
        // then fills `st` for whatever is there now, and the checks below judge it.
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return io_err_text(errno);
        if (lstat(dir.c_str(), &st) != 0) return io_err_text(errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return "签名证书目录不可用：" + dir;
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) return io_err_text(errno);
    return {};
}

// Writes a file readable by this user only: a 0600 temporary file in the
// same (private) folder, flushed, renamed over the target.
std::string write_private(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".tmp-XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating NUL.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());  // mode 0600
    if (fd < 0) return io_err_text(errno);
    // The errno value comes in as an argument, read before close and unlink can overwrite it.
    auto fail = [&](int e) {
        close(fd);
        unlink(name.data());
        return io_err_text(e);
    };
    if (fchmod(fd, 0600) != 0) return fail(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the final name on a
    // half-written file.
    if (fsync(fd) != 0) return fail(errno);
    // `fail` is not used from here on because it would close the descriptor a second time.
    if (close(fd) != 0) {
        int e = errno;
        unlink(name.data());
        return io_err_text(e);
    }
    if (rename(name.data(), path.c_str()) != 0) {
        int e = errno;
        unlink(name.data());
        return io_err_text(e);
    }
    return {};
}

// Reads a regular file without following a link. Answers "" or the error.
std::string read_regular(const std::string& path, std::string& out) {
    int err = read_regular_nofollow(path, out);
    if (err == EINVAL) return "不是普通文件：" + path;
    return err ? io_err_text(err) : std::string();
}

// ---- the author certificate ------------------------------------------------------------

Own<X509_NAME> make_name(const std::string& author, const std::string& org) {
    Own<X509_NAME> n(X509_NAME_new());
    if (!n) return n;
    auto add = [&](const char* field, const std::string& v) {
        return X509_NAME_add_entry_by_txt(n.get(), field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(v.c_str()), -1, -1, 0) == 1;
    };
    if (!add("CN", author) || !add("O", org) || !add("OU", kSignOu) || !add("C", "CN")) n.reset();
    return n;
}

bool add_ext(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    Own<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate with its private key. Either may be null after a failed read; `usable` tests for
// that before it looks at anything else.
struct Identity {
    Own<X509> cert;
    Own<EVP_PKEY> key;
};

// A new self-signed code-signing certificate for the subject.
std::string create_identity(const X509_NAME* name, Identity& id) {
    Own<EVP_PKEY> key(EVP_RSA_gen(3072));
    if (!key) return ssl_error("生成密钥失败");
    Own<X509> cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1) return ssl_error("生成证书失败");

    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return ssl_error("生成证书序列号失败");
    // A first byte of 0x80 becomes 0x00 and then 0x01, so the integer keeps all 16 bytes; 0xFF
    // becomes 0x7F and stays positive.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;  // positive and of full length
    Own<BIGNUM> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) return ssl_error("生成证书失败");

    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // timegm normalises a date that does not exist: a certificate made on 29 February 2028 runs to
    // 1 March 2031.
    tm.tm_year += 3;
    std::time_t until = timegm(&tm);
    // The conditions run left to right and the order matters: the public key is set before the key
    // identifier is hashed from it, and X509_sign comes last because its signature covers
    // everything set before.
    if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now) ||
        !ASN1_TIME_set(X509_getm_notAfter(cert.get()), until) ||
        X509_set_subject_name(cert.get(), name) != 1 || X509_set_issuer_name(cert.get(), name) != 1 ||
        X509_set_pubkey(cert.get(), key.get()) != 1 ||
        !add_ext(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !add_ext(cert.get(), NID_key_usage, "critical,digitalSignature") ||
        !add_ext(cert.get(), NID_ext_key_usage, "codeSigning") ||
        !add_ext(cert.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        return ssl_error("生成证书失败");
    }
    id.cert = std::move(cert);
    id.key = std::move(key);
    return {};
}

// Whether a stored certificate serves the subject: the same subject, code
// signing among its extended key usages, still valid, and the key its own.
bool usable(const Identity& id, const X509_NAME* name) {
    if (!id.cert || !id.key) return false;
    if (X509_NAME_cmp(X509_get_subject_name(id.cert.get()), name) != 0) return false;
    // Without the extension X509_get_extended_key_usage answers with all bits set, so the
    // code-signing test alone would accept such a certificate.
    if (!(X509_get_extension_flags(id.cert.get()) & EXFLAG_XKUSAGE)) return false;
    if (!(X509_get_extended_key_usage(id.cert.get()) & XKU_CODE_SIGN)) return false;
    if (X509_cmp_current_time(X509_get0_notAfter(id.cert.get())) <= 0) return false;
    return X509_check_private_key(id.cert.get(), id.key.get()) == 1;
}

std::string subject_tag(const std::string& subject) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(subject.data()), subject.size(), md);
    return hex(md, 12);
}

// Finds the author's certificate in the private folder, or makes and keeps one.
std::string find_or_create(const std::string& dir, const std::string& subject, const X509_NAME* name,
                           Identity& id) {
    const std::string base = dir + "/author-" + subject_tag(subject);
    const std::string cert_path = base + ".crt";
    const std::string key_path = base + ".key";
    std::string cert_pem, key_pem;
    // Both files must be read and fit together. A missing, unreadable or expired pair is no error:
    // the code goes on to make a new one and writes it over the same two paths.
    if (read_regular(cert_path, cert_pem).empty() && read_regular(key_path, key_pem).empty()) {
        Own<BIO> cb(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
        Own<BIO> kb(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
        Identity found;
        if (cb) found.cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
        if (kb) found.key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
        OPENSSL_cleanse(key_pem.data(), key_pem.size());
        // A failed parse is expected here and must not turn up in a later message.
        ERR_clear_error();
        if (usable(found, name)) {
            id = std::move(found);
            return {};
        }
    }
    if (auto e = create_identity(name, id); !e.empty()) return e;

    Own<BIO> kb(BIO_new(BIO_s_mem()));
    Own<BIO> cb(BIO_new(BIO_s_mem()));
    if (!kb || !cb || PEM_write_bio_PrivateKey(kb.get(), id.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(cb.get(), id.cert.get()) != 1) {
        return ssl_error("保存证书失败");
    }
    char* p = nullptr;
    // `p` points into the BIO's own buffer and nothing is copied, so the next two lines make a
    // copy and then wipe the original. The copy is wiped before the result is checked, on success
    // and failure alike.
    long n = BIO_get_mem_data(kb.get(), &p);
    std::string key_text(p, static_cast<size_t>(n));
    OPENSSL_cleanse(p, static_cast<size_t>(n));
    auto e = write_private(key_path, key_text);
    OPENSSL_cleanse(key_text.data(), key_text.size());
    if (!e.empty()) return "保存签名密钥失败: " + e;
    n = BIO_get_mem_data(cb.get(), &p);
    // The key was written first. If the certificate cannot be written now, an older one may be
    // left beside the new key; the next run finds in `usable` that they do not match and makes a
    // fresh pair.
    if (auto e2 = write_private(cert_path, std::string(p, static_cast<size_t>(n))); !e2.empty()) {
        return "保存签名证书失败: " + e2;
    }
    return {};
}

// ---- signing and checking ----------------------------------------------------------------

// Signs the program's bytes; answers the DER signature or an error.
std::string sign_bytes(const std::string& data, const Identity& id, std::string& der) {
    Own<BIO> in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    // CMS_PARTIAL leaves the structure open so that the signer can be added with SHA-256 named
    // explicitly; CMS_final then digests the data. CMS_DETACHED keeps the program's bytes out of
    // the signature, and CMS_BINARY stops line endings from being converted.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    Own<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!in || !cms || !CMS_add1_signer(cms.get(), id.cert.get(), id.key.get(), EVP_sha256(), CMS_BINARY) ||
        CMS_final(cms.get(), in.get(), nullptr, CMS_DETACHED | CMS_BINARY) != 1) {
        return ssl_error("签名失败");
    }
    Own<BIO> out(BIO_new(BIO_s_mem()));
    if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1) return ssl_error("签名失败");
    char* p = nullptr;
    long n = BIO_get_mem_data(out.get(), &p);
    der.assign(p, static_cast<size_t>(n));
    return {};
}

// Checks a written signature against the program as it is on disk now:
// the CMS signature over these bytes, made by this very certificate.
// Answers the status word ("Valid", "HashMismatch", "NotSigned", …).
std::string check_signature(const std::string& data, const std::string& der, const X509* cert) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    Own<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms) {
        ERR_clear_error();
        return "NotSigned";
    }
    Own<BIO> in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    // CMS_NOVERIFY skips the certificate chain, which a self-signed certificate could not pass
    // without a trust store; X509_cmp below ties the signer to the author's certificate instead. A
    // verification that fails for another reason than changed bytes is reported as HashMismatch
    // too.
    if (CMS_verify(cms.get(), nullptr, nullptr, in.get(), nullptr, CMS_BINARY | CMS_NOVERIFY) != 1) {
        ERR_clear_error();
        return "HashMismatch";
    }
    // The signers are known only after a successful CMS_verify. The stack is ours to free but its
    // certificates still belong to `cms`, hence sk_X509_free and not the variant that frees them
    // as well.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    bool ours = signers && sk_X509_num(signers) == 1 && X509_cmp(sk_X509_value(signers, 0), cert) == 0;
    sk_X509_free(signers);
    return ours ? "Valid" : "UnknownSigner";
}

}  // namespace

std::optional<std::string> sanitize_sign_text(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    std::string kept;
    for (char c : *v) {
        // The characters dropped are all ASCII, and such bytes do not occur inside a multi-byte
        // UTF-8 character, so filtering byte by byte cannot split one.
        if (c == '"' || c == '\'' || c == '`' || c == '\\' || c == '|' || c == ',' || c == '\r' || c == '\n') continue;
        kept += c;
    }
    kept = trim(kept);
    // The first 40 characters (code points), cut at a character boundary.
    size_t count = 0, i = 0;
    while (i < kept.size() && count < 40) {
        // Each round takes a lead byte and then its continuation bytes (10xxxxxx), so 作 is three
        // bytes but counts once, and forty such characters end at i = 120.
        ++i;
        while (i < kept.size() && (static_cast<unsigned char>(kept[i]) & 0xC0) == 0x80) ++i;
        ++count;
    }
    kept.resize(i);
    kept = trim(kept);
    if (kept.empty()) return std::nullopt;
    return kept;
}

// find_or_create hashes this text into the names of the stored files, so a change to its form
// leaves existing certificates unfound. A missing organisation and the default one spelled out
// give the same text and share a certificate.
std::string author_subject(const std::string& author, const std::optional<std::string>& org) {
    return "CN=" + author + ", O=" + (org ? *org : std::string(kDefaultSignOrg)) + ", OU=" + kSignOu + ", C=CN";
}

CmdResult judge_sign_output(std::string_view out, std::string_view err, std::string_view prefix) {
    std::string status;
    size_t pos = 0;
    // For "log\n STATUS=Valid\r\n" the first line is passed over and the second is trimmed to
    // "STATUS=Valid". Empty output still gets one round with an empty line, which leaves the
    // status empty and ends in failure.
    while (pos <= out.size()) {
        size_t nl = out.find('\n', pos);
        std::string_view line = out.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t a = 0;
        while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
        if (line.substr(a).rfind("STATUS=", 0) == 0) {
            status = trim(line);
            break;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    if (status == "STATUS=Valid") return CmdResult::success("signed");
    std::string detail = status;
    std::string e = trim(err);
    if (!e.empty()) detail += " " + e;
    return CmdResult::failure(std::string(prefix) + detail);
}

// Only names the folder: user_data_dir creates its parent, which ensure_private_dir needs because
// mkdir makes a single level.
std::string signing_dir() { return user_data_dir() + "/signing"; }

CmdResult sign_exported_exe(const std::string& path, const std::optional<std::string>& author_in,
                            const std::optional<std::string>& org_in, const std::string& key_dir) {
    auto author = sanitize_sign_text(author_in);
    auto org = sanitize_sign_text(org_in);
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return CmdResult::failure("要签名的文件不存在：" + path);
    }
    if (!author) return CmdResult::failure(kNoProfile);

    // What a run reports, in the status-line form judged below.
    std::string out, err;
    // The lambda lets a step that fails leave early with its STATUS=ERR line in `out`, while the
    // emptying of the error queue and the judging after it run on every path.
    [&] {
        if (auto e = ensure_private_dir(key_dir); !e.empty()) {
            out = "STATUS=ERR " + e;
            return;
        }
        const std::string org_text = org ? *org : std::string(kDefaultSignOrg);
        Own<X509_NAME> name = make_name(*author, org_text);
        if (!name) {
            out = "STATUS=ERR " + ssl_error("证书主体无效");
            return;
        }
        Identity id;
        if (auto e = find_or_create(key_dir, author_subject(*author, org), name.get(), id); !e.empty()) {
            out = "STATUS=ERR " + e;
            return;
        }
        std::string data, der;
        if (auto e = read_regular(path, data); !e.empty()) {
            out = "STATUS=ERR " + e;
            return;
        }
        if (auto e = sign_bytes(data, id, der); !e.empty()) {
            out = "STATUS=ERR " + e;
            return;
        }
        const std::string sig_path = path + ".sig";
        if (auto e = write_file_atomic(sig_path, der); !e.empty()) {
            out = "STATUS=ERR 写出签名文件失败: " + e;
            return;
        }
        // Checked as a player would: both files read back from disk.
        std::string data_again, der_again;
        if (auto e = read_regular(path, data_again); !e.empty()) {
            out = "STATUS=ERR " + e;
            return;
        }
        if (auto e = read_regular(sig_path, der_again); !e.empty()) {
            out = "STATUS=ERR " + e;
            return;
        }
        // The signature file is already in place here; a failed check reports an error but leaves
        // it beside the program.
        out = "STATUS=" + check_signature(data_again, der_again, id.cert.get());
    }();
    ERR_clear_error();
    return judge_sign_output(out, err, kAuthorPrefix);
}

}  // namespace vel
