#pragma once
// Inside the GTK shell: one window's toolkit objects and handlers, and the small helpers the
// shell's files share (the window of a web view, the lookup by label, GLib callback casts).
//
// Threads: the main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/gobject_ref.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace zelvora_lab::shell {

struct GtkShell::Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr; // the toplevel: the toolkit's until it is destroyed
    GtkWidget* box = nullptr;
    GtkWidget* menubar = nullptr;
    GObjectRef<GtkAccelGroup> accel;
    // Our own references: both outlive the widgets; the view goes first.
    GObjectRef<WebKitUserContentManager> ucm;
    GObjectRef<WebKitWebView> webview;
    std::vector<std::function<void(WindowEvent)>> handlers;
    std::map<std::string, std::pair<GtkCheckMenuItem*, gulong>> checks; // id -> item, handler
    std::map<std::string, GtkWidget*> items;                            // id -> own item
    std::vector<std::function<void()>> loaded;
    Size size;
    bool fullscreen = false; // as the window's last state event told
    bool fullscreen_keys = false;
    std::string fullscreen_of; // the window whose full screen F11 here toggles, or empty
    std::string beside;        // the window this one opened beside, or empty
    int beside_clear = 0;      // the width of that window's right side this one keeps clear
    bool f11_held = false;     // a held key repeats its press: one toggle per press
    bool destroyed = false;

    ~Window();
    WebKitWebView* view() const { return webview.get(); }

    void fire(WindowEvent ev) {
        if (shell->exiting() || destroyed)
            return;
        auto copy = handlers; // a handler may add handlers or close windows
        for (auto& h : copy)
            h(ev);
    }
};

/// A plain function (a capture-less lambda) as a GLib callback.
template <typename F> GCallback to_cb(F* fn) {
    return reinterpret_cast<GCallback>(fn);
}

/// The script message handler's signal: a page's message, answered through `reply`.
gboolean page_message_received(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer window);

/// The window whose web view `view` is, or nullptr once it is destroyed.
GtkShell::Window* window_of(WebKitWebView* view);

/// The window labelled `label`, or the failure that every operation on a window answers when
/// there is none.
Result<GtkShell::Window*> window_labelled(
    const std::map<std::string, std::unique_ptr<GtkShell::Window>, std::less<>>& windows,
    std::string_view label);

/// Moves `win`, not shown yet, beside `anchor` (a shown toplevel) inside the work area of the
/// anchor's screen, with its inner size `width` × `height` cut to that area and the anchor's
/// right `keep_clear` pixels left clear where the screen allows. Nothing happens while the
/// anchor has no window on the screen.
void place_window_beside(GtkWindow* win, GtkWidget* anchor, int width, int height, int keep_clear);

/// Resizes `win` (a shown toplevel) to the whole size `width` × `height` (its menu bar
/// included) and, when that would take it out of its screen's work area or over `anchor` (the
/// window it opened beside, or nullptr), moves it: beside the anchor again, as when it opened,
/// or into its own screen's work area.
void resize_window_beside(GtkWindow* win, GtkWidget* anchor, int width, int height, int keep_clear);

} // namespace zelvora_lab::shell
