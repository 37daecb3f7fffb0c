/*
 * Reads and writes ICO files in memory, and finds the ICO file stored at the end of a larger file.
 * Building runs build_ico, then make_icon_pack, which adds a footer of length and marker. Reading
 * goes backwards from the end: the footer is checked first, its length gives the start of the ICO
 * file, and parse_ico copies the frames out. read_icon_pack does the footer step on disk and hands
 * the tail to find_icon_pack, so both share one parser. Bad input yields an error text or an empty
 * list.
 */
#include "icon_pack.h"

#include <cstdio>
#include <cstring>

namespace vel::icon {
namespace {

// The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the high bits.
// Callers check that off + 1 lies inside b.
uint16_t u16_at(std::string_view b, size_t off) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[off]) | (static_cast<unsigned char>(b[off + 1]) << 8));
}

uint32_t u32_at(std::string_view b, size_t off) {
    return static_cast<uint32_t>(u16_at(b, off)) | (static_cast<uint32_t>(u16_at(b, off + 2)) << 16);
}

uint64_t u64_at(std::string_view b, size_t off) {
    return static_cast<uint64_t>(u32_at(b, off)) | (static_cast<uint64_t>(u32_at(b, off + 4)) << 32);
}

void put_u16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, uint32_t v) {
    put_u16(out, static_cast<uint16_t>(v & 0xffff));
    put_u16(out, static_cast<uint16_t>(v >> 16));
}

void put_u64(std::string& out, uint64_t v) {
    put_u32(out, static_cast<uint32_t>(v & 0xffffffffu));
    put_u32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::string parse_ico(std::string_view bytes, std::vector<IcoFrame>& frames) {
    frames.clear();
    // The count occupies bytes 4 and 5, so six bytes must exist before it is read.
    if (bytes.size() <= 5) return "图标文件过小";
    // Reserved and type are not looked at: what counts is the directory.
    size_t count = u16_at(bytes, 4);
    if (count == 0 || bytes.size() < 6 + 16 * count) return "图标目录不完整";
    if (count > kMaxFrames) return "图标帧数过多（最多 " + std::to_string(kMaxFrames) + " 帧）";
    frames.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        size_t e = 6 + 16 * i;
        uint64_t size = u32_at(bytes, e + 8), offset = u32_at(bytes, e + 12);
        // Both values come from 32-bit fields but are added as 64-bit, so the sum cannot wrap and
        // slip past the check.
        if (offset + size > bytes.size()) {
            // Frames already copied are dropped, so a failed parse leaves an empty list and not
            // half an icon.
            frames.clear();
            return "图标第 " + std::to_string(i + 1) + " 帧数据越界";
        }
        IcoFrame f;
        f.width = static_cast<uint8_t>(bytes[e]);
        f.height = static_cast<uint8_t>(bytes[e + 1]);
        f.colors = static_cast<uint8_t>(bytes[e + 2]);
        f.planes = u16_at(bytes, e + 4);
        f.bpp = u16_at(bytes, e + 6);
        f.data.assign(bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(size)));
        frames.push_back(std::move(f));
    }
    return "";
}

// Offsets are computed before any image bytes are written. Two frames of 100 and 50 bytes get a
// 38-byte head, offsets 38 and 138, and 188 bytes in total.
std::string build_ico(const std::vector<IcoFrame>& frames) {
    std::string out;
    size_t total = 6 + 16 * frames.size();
    for (const auto& f : frames) total += f.data.size();
    out.reserve(total);
    put_u16(out, 0);
    put_u16(out, 1);
    put_u16(out, static_cast<uint16_t>(frames.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * frames.size());
    for (const auto& f : frames) {
        out.push_back(static_cast<char>(f.width));
        out.push_back(static_cast<char>(f.height));
        out.push_back(static_cast<char>(f.colors));
        out.push_back(0);
        put_u16(out, f.planes);
        put_u16(out, f.bpp);
        put_u32(out, static_cast<uint32_t>(f.data.size()));
        put_u32(out, offset);
        offset += static_cast<uint32_t>(f.data.size());
    }
    for (const auto& f : frames) out += f.data;
    return out;
}

std::string make_icon_pack(const std::vector<IcoFrame>& frames) {
    std::string pack = build_ico(frames);
    // The length is taken before the footer is appended, because it must count the ICO file alone.
    // One frame of 100 bytes gives 122, and a pack of 138 bytes.
    uint64_t len = pack.size();
    put_u64(pack, len);
    pack.append(kPackMarker, sizeof kPackMarker);
    return pack;
}

std::vector<IcoFrame> find_icon_pack(std::string_view file_bytes) {
    std::vector<IcoFrame> frames;
    if (file_bytes.size() < kPackFooterSize) return frames;
    size_t footer = file_bytes.size() - kPackFooterSize;
    if (std::memcmp(file_bytes.data() + footer + 8, kPackMarker, sizeof kPackMarker) != 0) return frames;
    uint64_t len = u64_at(file_bytes, footer);
    // Checked before the subtraction below, which would wrap for a length larger than the bytes in
    // front of the footer. In a 1000-byte file with length 122, footer is 984 and the ICO file
    // starts at 862.
    if (len > footer) return frames;
    if (!parse_ico(file_bytes.substr(footer - static_cast<size_t>(len), static_cast<size_t>(len)), frames).empty())
        frames.clear();
    return frames;
}

std::vector<IcoFrame> read_icon_pack(const std::string& path) {
    std::vector<IcoFrame> frames;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return frames;
    std::string tail;
    char footer[kPackFooterSize];
    // Stays -1 when seeking or telling fails; the signed comparison below then rejects it like a
    // file too short for a footer.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size >= static_cast<long>(kPackFooterSize) &&
        std::fseek(f, size - static_cast<long>(kPackFooterSize), SEEK_SET) == 0 &&
        std::fread(footer, 1, sizeof footer, f) == sizeof footer &&
        std::memcmp(footer + 8, kPackMarker, sizeof kPackMarker) == 0) {
        uint64_t len = u64_at(std::string_view(footer, sizeof footer), 0);
        uint64_t room = static_cast<uint64_t>(size) - kPackFooterSize;
        if (len <= room && std::fseek(f, static_cast<long>(room - len), SEEK_SET) == 0) {
            // Holds the ICO file and its footer together, so find_icon_pack can treat it as a
            // whole file and check the footer again.
            tail.resize(static_cast<size_t>(len) + kPackFooterSize);
            if (std::fread(tail.data(), 1, tail.size(), f) == tail.size()) frames = find_icon_pack(tail);
        }
    }
    std::fclose(f);
    return frames;
}

bool is_png(std::string_view data) {
    static constexpr char sig[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    // The size test comes first so that memcmp does not read past shorter data, which counts as
    // not PNG.
    return data.size() >= 8 && std::memcmp(data.data(), sig, 8) == 0;
}

}  // namespace vel::icon
