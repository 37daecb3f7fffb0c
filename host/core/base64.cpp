#include "base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vel {

namespace {

constexpr char kB64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const std::array<int8_t, 256>& b64_table() {
    static const std::array<int8_t, 256> t = [] {
        std::array<int8_t, 256> a{};
        a.fill(-1);
        for (int i = 0; i < 64; ++i) a[static_cast<unsigned char>(kB64Chars[i])] = static_cast<int8_t>(i);
        return a;
    }();
    return t;
}

std::string invalid_symbol(unsigned char c, size_t offset, bool last) {
    return std::string(last ? "Invalid last symbol " : "Invalid symbol ") + std::to_string(c) + ", offset " +
           std::to_string(offset) + ".";
}

// The two symbols of every 12 bits: a group of three bytes is two lookups.
struct B64Pairs {
    uint16_t pair[4096];
    B64Pairs() {
        for (int v = 0; v < 4096; ++v) {
            const char two[2] = {kB64Chars[v >> 6], kB64Chars[v & 63]};
            std::memcpy(&pair[v], two, 2);
        }
    }
};

const B64Pairs& pairs() {
    static const B64Pairs p;
    return p;
}

#if defined(__x86_64__)
// 24 bytes make 32 symbols in one round with AVX2: each group of three bytes
// is spread over four, its four 6-bit values moved into place by two
// multiplications, and each value turned into its symbol by adding the
// offset of its range (found with one table lookup). Answers the bytes done.
__attribute__((target("avx2"))) size_t encode_avx2(char* o, const unsigned char* p, size_t n) {
    // Per 128-bit lane, three bytes b0 b1 b2 become the 32-bit word b1 b0 b2 b1.
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    size_t i = 0;
    // Each lane reads 16 bytes and uses 12: the second lane's read ends 28
    // bytes after the start.
    for (; i + 28 <= n; i += 24, o += 32) {
        __m256i in = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 12)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        in = _mm256_shuffle_epi8(in, spread);
        const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)),
                                              _mm256_set1_epi32(0x04000040));
        const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)),
                                              _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(ac, bd);
        // 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12.
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
        range = _mm256_or_si256(range, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
        const __m256i symbols = _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), symbols);
    }
    return i;
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

}  // namespace

void base64_encode_to(char* o, const unsigned char* p, size_t n) {
    const uint16_t* pair = pairs().pair;
    size_t i = 0;
#if defined(__x86_64__)
    if (has_avx2()) {
        i = encode_avx2(o, p, n);
        o += i / 3 * 4;
    }
#endif
    // Six bytes make eight symbols: read eight bytes at a time while there
    // are, and write the symbols in one store.
    for (; i + 8 <= n; i += 6, o += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        w = __builtin_bswap64(w);
        uint16_t four[4] = {pair[(w >> 52) & 0xfff], pair[(w >> 40) & 0xfff], pair[(w >> 28) & 0xfff],
                            pair[(w >> 16) & 0xfff]};
        std::memcpy(o, four, 8);
    }
    for (; i + 3 <= n; i += 3, o += 4) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        uint16_t two[2] = {pair[v >> 12], pair[v & 0xfff]};
        std::memcpy(o, two, 4);
    }
    size_t rest = n - i;
    if (rest == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        const char last[4] = {kB64Chars[v >> 18], kB64Chars[(v >> 12) & 63], '=', '='};
        std::memcpy(o, last, 4);
    } else if (rest == 2) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        const char last[4] = {kB64Chars[v >> 18], kB64Chars[(v >> 12) & 63], kB64Chars[(v >> 6) & 63], '='};
        std::memcpy(o, last, 4);
    }
}

void base64_append(std::string& out, std::string_view bytes) {
    const size_t start = out.size();
    out.resize(start + base64_length(bytes.size()));
    base64_encode_to(out.data() + start, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

std::string base64_decode(std::string_view in, std::string& out) {
    const auto& t = b64_table();
    size_t n = in.size();
    // The symbols that carry data: everything before up to two final "=".
    size_t data = n;
    while (data > 0 && n - data < 2 && in[data - 1] == '=') --data;
    for (size_t i = 0; i < data; ++i) {
        if (t[static_cast<unsigned char>(in[i])] < 0) return invalid_symbol(static_cast<unsigned char>(in[i]), i, false);
    }
    if (data % 4 == 1) return "Invalid input length.";
    if (n % 4 != 0) return "Invalid padding";
    // With padding, exactly the symbols of the last group's bytes are present.
    if (n - data != (4 - data % 4) % 4) return "Invalid padding";

    // Whole groups are written straight into the sized buffer (hundreds of
    // megabytes go through here).
    out.resize(data / 4 * 3);
    char* o = out.data();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
    size_t i = 0;
    for (; i + 4 <= data; i += 4, o += 3) {
        uint32_t v = (static_cast<uint32_t>(t[p[i]]) << 18) | (static_cast<uint32_t>(t[p[i + 1]]) << 12) |
                     (static_cast<uint32_t>(t[p[i + 2]]) << 6) | static_cast<uint32_t>(t[p[i + 3]]);
        o[0] = static_cast<char>(v >> 16);
        o[1] = static_cast<char>((v >> 8) & 0xff);
        o[2] = static_cast<char>(v & 0xff);
    }
    size_t rest = data - i;
    if (rest == 2) {
        uint32_t a = t[static_cast<unsigned char>(in[i])], b = t[static_cast<unsigned char>(in[i + 1])];
        if (b & 0x0f) return invalid_symbol(static_cast<unsigned char>(in[i + 1]), i + 1, true);
        out.push_back(static_cast<char>((a << 2) | (b >> 4)));
    } else if (rest == 3) {
        uint32_t a = t[static_cast<unsigned char>(in[i])], b = t[static_cast<unsigned char>(in[i + 1])],
                 c = t[static_cast<unsigned char>(in[i + 2])];
        if (c & 0x03) return invalid_symbol(static_cast<unsigned char>(in[i + 2]), i + 2, true);
        out.push_back(static_cast<char>((a << 2) | (b >> 4)));
        out.push_back(static_cast<char>(((b & 0x0f) << 4) | (c >> 2)));
    }
    return {};
}

}  // namespace vel
