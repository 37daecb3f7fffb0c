// The game player program, carried inside the host as plain bytes. The build
// passes the path of the (stripped) player as VEL_PLAYER_BIN and recompiles
// this file whenever the player changes.
#include "export_kit.h"

#ifndef VEL_PLAYER_BIN
#error "VEL_PLAYER_BIN must name the player program to embed"
#endif

__asm__(".section .rodata.vel_player,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl vel_player_begin\n"
        ".hidden vel_player_begin\n"
        "vel_player_begin:\n"
        ".incbin \"" VEL_PLAYER_BIN "\"\n"
        ".globl vel_player_end\n"
        ".hidden vel_player_end\n"
        "vel_player_end:\n"
        ".previous\n");

extern "C" {
extern const char vel_player_begin[] __attribute__((visibility("hidden")));
extern const char vel_player_end[] __attribute__((visibility("hidden")));
}

namespace vel {

std::string_view embedded_player() {
    return std::string_view(vel_player_begin, static_cast<size_t>(vel_player_end - vel_player_begin));
}

}  // namespace vel
