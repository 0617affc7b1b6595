// A window's making and its end: the toplevel with its icon and menu bar, the web view with
// the page object and the content policy, and the handlers of the view's and the window's
// signals.
#include "shell/gtk/window.hpp"

#include <cstring>

#include "log/log_init.hpp"
#include "log/startup_marks.hpp"
#include "platform/opener.hpp"
#include "shell/command_guard.hpp"
#include "shell/gtk/option_menu.hpp"
#include "shell/gtk/web_context.hpp"
#include "shell/page_object.hpp"
#include "shell/permission.hpp"

namespace zelvora_lab::shell {

namespace {

constexpr const char* k_message_handler = "zelv";
constexpr const char* k_resized_event = "shell:window:resized";
constexpr const char* k_fullscreen_event = "shell:window:fullscreen";

// The page's own background (`--bg` in index.html's style sheet). The window and the web view
// are painted with it from the start, so the seconds before the first page paint show the
// page's dark colour instead of the toolkit's light grey.
constexpr const char* k_page_background = "#0a0a12";

void paint_page_background(GtkWidget* window, WebKitWebView* view) {
    GdkRGBA rgba{};
    gdk_rgba_parse(&rgba, k_page_background);
    webkit_web_view_set_background_color(view, &rgba);
    // One rule for the screen, for the windows marked as page windows (the file panel is not):
    // the window's background is the page's, and the menu bar, which draws on it, takes the
    // page's panel colour with its text, so it reads the same under any theme.
    static bool installed = false;
    if (!installed) {
        installed = true;
        auto css = GObjectRef<GtkCssProvider>::adopt(gtk_css_provider_new());
        std::string rule = std::string("window.zl-page { background-color: ") + k_page_background +
                           "; } window.zl-page menubar { background-color: #14141d; } "
                           "window.zl-page menubar > menuitem { color: #e8e8f0; }";
        gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window),
                                                  GTK_STYLE_PROVIDER(css.get()),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(window), "zl-page");
}

// The first served page's commit and finish, as start-up marks.
void mark_page_load(WebKitWebView* view, WebKitLoadEvent ev) {
    static bool committed = false, finished = false;
    bool* seen = ev == WEBKIT_LOAD_COMMITTED  ? &committed
                 : ev == WEBKIT_LOAD_FINISHED ? &finished
                                              : nullptr;
    const char* uri = webkit_web_view_get_uri(view);
    if (!seen || *seen || !uri || std::strncmp(uri, "http", 4) != 0)
        return;
    *seen = true;
    startup_marks::mark(ev == WEBKIT_LOAD_COMMITTED ? "page load committed" : "page load finished");
}

// The product icon, from the configuration's RGBA pixels.
void set_icon(GtkWindow* win, const ShellConfig& config) {
    if (config.window_icon_rgba.empty())
        return;
    int n = config.window_icon_size;
    GBytes* bytes = g_bytes_new(config.window_icon_rgba.data(), config.window_icon_rgba.size());
    auto icon = GObjectRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4));
    gtk_window_set_icon(win, icon.get());
    g_bytes_unref(bytes);
}

// ---- the view's signals: each handler's body is guarded, the toolkit's frames are C ----------

// Navigation: our origin and about:blank only; other web links go to the system opener. A
// handler that fails refuses the navigation.
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    bool decided = false;
    caught("a navigation decision", [&] {
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        std::string_view u = uri ? uri : "";
        GtkShell::Window* self = window_of(view);
        bool ours = self && self->shell->navigation_allowed(u);
        decided = true;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) {
            webkit_policy_decision_use(decision);
            return;
        }
        webkit_policy_decision_ignore(decision);
        if (!ours && platform::is_web_url(u) && webkit_navigation_action_is_user_gesture(nav))
            (void)platform::open_url(u);
    });
    if (!decided)
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The microphone for our own pages; every other request is denied, as is one whose handler
// fails.
gboolean permission_requested(WebKitWebView* view, WebKitPermissionRequest* req, gpointer) {
    bool allow = false;
    caught("a permission request", [&] {
        GtkShell::Window* self = window_of(view);
        allow = self && self->shell->page_is_ours(*self) &&
                WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req);
    });
    if (allow)
        webkit_permission_request_allow(req);
    else
        webkit_permission_request_deny(req);
    return TRUE;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
    caught("a page load", [&] {
        GtkShell::Window* self = window_of(view);
        mark_page_load(view, ev);
        if (self && ev == WEBKIT_LOAD_COMMITTED)
            self->shell->page_committed(*self);
        if (self && ev == WEBKIT_LOAD_FINISHED && !self->destroyed) {
            auto fns = self->loaded;
            for (auto& fn : fns)
                fn();
        }
    });
}

// ---- the window's signals ----------------------------------------------------------------

gboolean delete_requested(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell::Window*>(data);
    if (self->shell->exiting())
        return TRUE; // the loop is ending anyway
    caught("a window's close request", [&] {
        bool handled = !self->handlers.empty();
        self->fire(WindowEvent::close_requested);
        if (!handled && self->label == "main")
            self->shell->exit(0);
    });
    return FALSE; // never refused: the window closes
}

void destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShell::Window*>(data);
    caught("a window's end", [&] { self->shell->window_destroyed(*self); });
}

gboolean configured(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkShell::Window*>(data);
    caught("a window's resize", [&] {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        if (width == self->size.width && height == self->size.height)
            return;
        self->size = {width, height};
        self->fire(WindowEvent::resized);
        if (!self->shell->exiting())
            self->shell->deliver(*self, k_resized_event,
                                 json{{"width", width}, {"height", height}});
    });
    return FALSE;
}

// The window's full-screen state is what the window system reports, never what was asked: a
// window manager may refuse a request, and without one nothing answers it at all. The page
// hears every change, so its layout follows the window.
gboolean state_changed(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* self = static_cast<GtkShell::Window*>(data);
    caught("a window's state change", [&] {
        if (!(ev->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
            return;
        const bool on = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        self->fullscreen = on;
        // Full screen shows the page alone: the menu bar goes while it lasts (its shortcuts
        // stay, see build_menu_bar) and comes back after.
        if (self->menubar)
            gtk_widget_set_visible(self->menubar, !on);
        log_init::debug("zelvora_lab::shell", "window full screen changed",
                        {{"window", self->label}, {"on", on}});
        self->fire(WindowEvent::fullscreen_changed);
        if (!self->shell->exiting())
            self->shell->deliver(*self, k_fullscreen_event, json{{"fullscreen", on}});
    });
    return FALSE;
}

// Esc leaves full screen and F11 enters and leaves it, as on the desktop's own windows. The
// toplevel sees a key before the web view does, so the keys act whatever in the page has the
// focus. Esc is taken only while the window is full screen: otherwise the page's dialogs and
// editors get it as before. A held F11 toggles once.
gboolean key_changed(GtkWidget*, GdkEventKey* ev, gpointer data) {
    auto* self = static_cast<GtkShell::Window*>(data);
    gboolean taken = FALSE;
    caught("a window's key", [&] {
        if (ev->keyval == GDK_KEY_F11 && ev->type == GDK_KEY_RELEASE) {
            self->f11_held = false;
            return;
        }
        if (ev->type != GDK_KEY_PRESS || (ev->state & gtk_accelerator_get_default_mod_mask()))
            return;
        if (ev->keyval == GDK_KEY_F11 && !self->fullscreen_of.empty()) {
            // A window that works another one's full screen (the control panel's for the
            // render window's) toggles that one; its own Esc stays with its page.
            taken = TRUE;
            auto on = self->shell->is_fullscreen(self->fullscreen_of);
            if (!self->f11_held && on)
                (void)self->shell->set_fullscreen(self->fullscreen_of, !*on);
            self->f11_held = true;
        } else if (!self->fullscreen_keys) {
            return;
        } else if (ev->keyval == GDK_KEY_F11) {
            taken = TRUE;
            if (!self->f11_held)
                (void)self->shell->set_fullscreen(self->label, !self->fullscreen);
            self->f11_held = true;
        } else if (ev->keyval == GDK_KEY_Escape && self->fullscreen) {
            taken = TRUE;
            (void)self->shell->set_fullscreen(self->label, false);
        }
    });
    return taken;
}

// The "ipc" scheme is registered once per process on the shared context; it serves the shell
// that made the latest window (there is one shell per process outside tests).
GtkShell* g_scheme_owner = nullptr;

void channel_requested(WebKitURISchemeRequest* request, gpointer) {
    g_scheme_owner->on_channel_request(request);
}

} // namespace

GtkShell::Window::~Window() {
    if (webview && webview.get() == automation_view())
        set_automation_view(nullptr);
}

GtkShell::Window* window_of(WebKitWebView* view) {
    return static_cast<GtkShell::Window*>(g_object_get_data(G_OBJECT(view), "zl-window"));
}

Result<GtkShell::Window*> window_labelled(
    const std::map<std::string, std::unique_ptr<GtkShell::Window>, std::less<>>& windows,
    std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end())
        return fail("no window labelled " + std::string(label));
    return it->second.get();
}

Result<void> GtkShell::create_window(const WindowDef& def) {
    if (m_windows.count(def.label))
        return fail("a window labelled " + def.label + " exists");
    auto w = std::make_unique<Window>();
    w->shell = this;
    w->label = def.label;
    w->fullscreen_keys = def.fullscreen_keys;
    w->fullscreen_of = def.fullscreen_of;
    w->beside = def.beside;
    w->beside_clear = def.beside_clear;
    make_toplevel(*w, def);
    if (auto anchor = m_windows.find(def.beside); !def.beside.empty() && anchor != m_windows.end())
        place_window_beside(GTK_WINDOW(w->window), anchor->second->window, def.width, def.height,
                            def.beside_clear);
    make_view(*w, def);
    connect_signals(*w);
    gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->view()), TRUE, TRUE, 0);
    if (!m_menu.empty())
        build_menu_bar(*w);
    webkit_web_view_load_uri(w->view(), def.url.c_str());
    GtkWindow* win = GTK_WINDOW(w->window);
    if (def.maximized)
        gtk_window_maximize(win);
    if (def.fullscreen)
        gtk_window_fullscreen(win);
    if (def.visible)
        gtk_widget_show_all(w->window);
    startup_marks::mark("window shown");
    m_windows.emplace(def.label, std::move(w));
    return {};
}

void GtkShell::make_toplevel(Window& w, const WindowDef& def) {
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w.window);
    gtk_window_set_title(win, def.title.c_str());
    gtk_window_set_default_size(win, def.width, def.height);
    gtk_window_set_resizable(win, def.resizable);
    gtk_window_set_decorated(win, def.decorations);
    gtk_window_set_deletable(win, def.closable);
    gtk_window_set_keep_above(win, def.always_on_top);
    gtk_window_set_accept_focus(win, def.focus);
    if (def.min_width > 0 || def.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = def.min_width;
        hints.min_height = def.min_height;
        gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    set_icon(win, m_config);
    w.accel = GObjectRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
    gtk_window_add_accel_group(win, w.accel.get());
    w.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(w.window), w.box);
}

void GtkShell::make_view(Window& w, const WindowDef& def) {
    // The page object, the command handler and the content policy, before any page loads.
    w.ucm = GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* ucm = w.ucm.get();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, k_message_handler,
                                                                           nullptr);
    std::string script = page_object_script(def.label);
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    g_signal_connect(ucm, "script-message-with-reply-received::zelv", to_cb(page_message_received),
                     &w);
    // Sound may start without a click: the test tone and the calibration clicks are started by
    // agents and unattended runs, and an audio context left suspended would play nothing.
    auto policies = GObjectRef<WebKitWebsitePolicies>::adopt(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    const bool automated = automation_requested();
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(), "user-content-manager", ucm,
        "default-content-security-policy", m_config.content_security_policy.c_str(),
        "website-policies", policies.get(), "is-controlled-by-automation",
        automated && (!automation_view() || def.label == "controls"), nullptr));
    startup_marks::mark("web view made");
    paint_page_background(w.window, view);
    if (automated && !automation_view())
        set_automation_view(view);
    // 2D canvases draw on the CPU. A 2D frame is thousands of small dots and strokes, which the
    // accelerated canvas sends through GL one by one: on a software GL such frames took 4 to 40
    // times longer. WebGL is a path of its own and keeps its GL context.
    disable_feature(webkit_web_view_get_settings(view), "CanvasUsesAcceleratedDrawing");
    w.webview = GObjectRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    g_object_set_data(G_OBJECT(view), "zl-window", &w);
    if (!g_scheme_owner) {
        webkit_web_context_register_uri_scheme(shared_context(), "ipc", channel_requested, nullptr,
                                               nullptr);
    }
    g_scheme_owner = this;
}

void GtkShell::connect_signals(Window& w) {
    WebKitWebView* view = w.view();
    g_signal_connect(view, "decide-policy", to_cb(decide_policy), nullptr);
    g_signal_connect(view, "create",
                     to_cb(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr; // no new windows
                     }),
                     nullptr);
    g_signal_connect(view, "permission-request", to_cb(permission_requested), nullptr);
    g_signal_connect(view, "load-changed", to_cb(load_changed), nullptr);
    handle_option_menus(view);
    g_signal_connect(w.window, "delete-event", to_cb(delete_requested), &w);
    g_signal_connect(w.window, "destroy", to_cb(destroyed), &w);
    g_signal_connect(w.window, "configure-event", to_cb(configured), &w);
    g_signal_connect(w.window, "window-state-event", to_cb(state_changed), &w);
    if (w.fullscreen_keys || !w.fullscreen_of.empty()) {
        g_signal_connect(w.window, "key-press-event", to_cb(key_changed), &w);
        g_signal_connect(w.window, "key-release-event", to_cb(key_changed), &w);
        // An F11 that made another window full screen may be let go there: the release never
        // comes here, and the next press must toggle again.
        g_signal_connect(w.window, "focus-out-event",
                         to_cb(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<GtkShell::Window*>(data)->f11_held = false;
                             return FALSE;
                         }),
                         &w);
    }
}

void GtkShell::window_destroyed(Window& w) {
    if (w.destroyed)
        return;
    w.fire(WindowEvent::destroyed);
    w.destroyed = true;
    // Late toolkit callbacks (a message in flight, a load event) must not find this window.
    g_object_set_data(G_OBJECT(w.view()), "zl-window", nullptr);
    g_signal_handlers_disconnect_by_data(w.ucm.get(), &w);
    m_channels.drop_window(w.label);
    auto it = m_windows.find(w.label);
    if (it != m_windows.end() && it->second.get() == &w) {
        m_gone.push_back(std::move(it->second));
        m_windows.erase(it);
        post_main([this] { m_gone.clear(); });
    }
}

bool GtkShell::page_is_ours(const Window& w) const {
    return is_our_origin(m_page_origin, origin_of_window(w));
}

void GtkShell::page_committed(Window& w) {
    m_channels.drop_window(w.label);
}

} // namespace zelvora_lab::shell
