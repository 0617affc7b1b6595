// A window placed beside another one inside the work area of its screen, when it opens and
// when it is resized. The geometry is the shell's own (shell/placement); this file reads the
// rectangles from the toolkit.
#include "shell/gtk/window.hpp"
#include "shell/placement.hpp"

#include <algorithm>

namespace zelvora_lab::shell {

namespace {

// A shown toplevel as the screen has it: its outer rectangle (the window manager's frame
// included), the frame's share of it, and the work area of its screen.
struct Shown {
    Rect outer;
    int deco_w = 0;
    int deco_h = 0;
    GdkMonitor* monitor = nullptr;
    Rect work;
};

bool read_shown(GtkWidget* toplevel, Shown& out) {
    GdkWindow* shown = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    if (!shown)
        return false;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(shown, &frame);
    int inner_w = 0, inner_h = 0;
    gtk_window_get_size(GTK_WINDOW(toplevel), &inner_w, &inner_h);
    out.outer = {frame.x, frame.y, frame.width, frame.height};
    out.deco_w = std::max(0, frame.width - inner_w);
    out.deco_h = std::max(0, frame.height - inner_h);
    out.monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(shown), shown);
    if (!out.monitor)
        return false;
    GdkRectangle area{};
    gdk_monitor_get_workarea(out.monitor, &area);
    out.work = {area.x, area.y, area.width, area.height};
    return true;
}

} // namespace

void place_window_beside(GtkWindow* win, GtkWidget* anchor, int width, int height, int keep_clear) {
    // The anchor's decorations are the ones the window manager will give the new window too.
    Shown a;
    if (!read_shown(anchor, a))
        return;
    const Rect r = place_beside(a.outer, a.work, width + a.deco_w, height + a.deco_h, keep_clear);
    gtk_window_set_gravity(win, GDK_GRAVITY_NORTH_WEST);
    gtk_window_move(win, r.x, r.y);
    gtk_window_set_default_size(win, std::max(1, r.width - a.deco_w),
                                std::max(1, r.height - a.deco_h));
}

void resize_window_beside(GtkWindow* win, GtkWidget* anchor, int width, int height,
                          int keep_clear) {
    Shown self;
    if (!read_shown(GTK_WIDGET(win), self)) {
        gtk_window_resize(win, width, height);
        return;
    }
    Shown a;
    const bool anchored = read_shown(anchor, a);
    const Rect r = place_resized(self.outer, anchored ? a.outer : Rect{}, self.work,
                                 anchored && a.monitor == self.monitor, width + self.deco_w,
                                 height + self.deco_h, keep_clear);
    gtk_window_resize(win, std::max(1, r.width - self.deco_w), std::max(1, r.height - self.deco_h));
    if (r.x != self.outer.x || r.y != self.outer.y) {
        gtk_window_set_gravity(win, GDK_GRAVITY_NORTH_WEST);
        gtk_window_move(win, r.x, r.y);
    }
}

} // namespace zelvora_lab::shell
