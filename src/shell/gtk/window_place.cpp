// A new window placed beside another one inside the work area of its screen. The geometry is
// the shell's own (shell/placement); this file reads the rectangles from the toolkit.
#include "shell/gtk/window.hpp"
#include "shell/placement.hpp"

#include <algorithm>

namespace zelvora_lab::shell {

void place_window_beside(GtkWindow* win, GtkWidget* anchor, int width, int height) {
    GdkWindow* shown = anchor ? gtk_widget_get_window(anchor) : nullptr;
    if (!shown)
        return;
    // The anchor's frame against its inner size gives the decorations the window manager adds,
    // which the new window will get too.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(shown, &frame);
    int inner_w = 0, inner_h = 0;
    gtk_window_get_size(GTK_WINDOW(anchor), &inner_w, &inner_h);
    const int deco_w = std::max(0, frame.width - inner_w);
    const int deco_h = std::max(0, frame.height - inner_h);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(shown), shown);
    if (!monitor)
        return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const Rect r =
        place_beside({frame.x, frame.y, frame.width, frame.height},
                     {area.x, area.y, area.width, area.height}, width + deco_w, height + deco_h);
    gtk_window_set_gravity(win, GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(win, r.x, r.y);
    gtk_window_set_default_size(win, std::max(1, r.width - deco_w), std::max(1, r.height - deco_h));
}

} // namespace zelvora_lab::shell
