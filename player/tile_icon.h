// Window icons drawn at start-up, for the programs that ship no picture of
// their own: a rounded tile in one colour with a mark painted on it, at the
// sizes desktops ask for. Shared by the editor and the game player.
#pragma once

#include <gtk/gtk.h>

namespace vel {

// `mark` paints on a tile of side `s` (the tile is already filled).
template <typename Mark>
GList* tile_icons(double r, double g, double b, Mark mark) {
    GList* list = nullptr;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            continue;
        }
        cairo_t* cr = cairo_create(surface);
        double radius = size * 0.2, s = size;
        cairo_new_sub_path(cr);
        cairo_arc(cr, s - radius, radius, radius, -G_PI / 2, 0);
        cairo_arc(cr, s - radius, s - radius, radius, 0, G_PI / 2);
        cairo_arc(cr, radius, s - radius, radius, G_PI / 2, G_PI);
        cairo_arc(cr, radius, radius, radius, G_PI, 3 * G_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_fill(cr);
        mark(cr, s);
        cairo_destroy(cr);
        GdkPixbuf* pb = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
        cairo_surface_destroy(surface);
        if (pb) list = g_list_append(list, pb);
    }
    return list;
}

}  // namespace vel
