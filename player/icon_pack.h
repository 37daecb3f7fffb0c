// Icon files (ICO) and the icon pack that an exported game carries at the
// end of its player executable.
//
// The export writes the player's bytes and, when the author gave an icon,
// appends an icon pack; the player reads it back at start-up and sets its
// window icons from it. An ELF program ignores bytes after its last section,
// so the pack does not disturb the program itself.
//
// Icon pack layout (all integers little-endian), at the very end of the file:
//
//   ... program bytes ...
//   ICO file       the author's frames as one ICO file: u16 0, u16 1,
//                  u16 count, count × 16-byte directory entries (width u8,
//                  height u8, colours u8, reserved u8 = 0, planes u16,
//                  bits per pixel u16, size u32, offset u32 counted from the
//                  start of this ICO file), then the frames' bytes in order
//   u64            length of the ICO file in bytes
//   8 bytes        the marker "VELICON1"
//
// A frame holds either a PNG image or a Windows DIB (as in any ICO file).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel::icon {

// One image of an ICO file.
struct IcoFrame {
    uint8_t width = 0;   // 0 means 256
    uint8_t height = 0;  // 0 means 256
    uint8_t colors = 0;
    uint16_t planes = 0;
    uint16_t bpp = 0;
    std::string data;  // the image bytes, copied out of the file
};

inline constexpr char kPackMarker[8] = {'V', 'E', 'L', 'I', 'C', 'O', 'N', '1'};
inline constexpr size_t kPackFooterSize = 16;
// Frames beyond this count are refused.
inline constexpr size_t kMaxFrames = 64535;

// Reads the directory and frames of an ICO file. Answers "" or the reason in
// the editor's words ("图标文件过小", "图标目录不完整", "图标第 N 帧数据越界").
std::string parse_ico(std::string_view bytes, std::vector<IcoFrame>& frames);

// Writes frames as one ICO file (frames in order, right after the directory).
std::string build_ico(const std::vector<IcoFrame>& frames);

// The icon pack for `frames`: the ICO file followed by the footer.
std::string make_icon_pack(const std::vector<IcoFrame>& frames);

// The frames of the icon pack at the end of `file_bytes`; empty when there is
// no well-formed pack.
std::vector<IcoFrame> find_icon_pack(std::string_view file_bytes);

// The same, for a file on disk: only the footer and the pack are read.
std::vector<IcoFrame> read_icon_pack(const std::string& path);

// Whether a frame's bytes are a PNG image (else a DIB).
bool is_png(std::string_view data);

}  // namespace vel::icon
