#include "shell/gtk/gtk_shell.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "log/log_init.hpp"
#include "log/startup_marks.hpp"
#include "platform/opener.hpp"
#include "platform/paint_mode.hpp"
#include "shell/command_guard.hpp"
#include "shell/page_object.hpp"
#include "shell/permission.hpp"
#include "util/json.hpp"
#include "zelvora_lab/version.hpp"

namespace zelvora_lab::shell {

namespace lg = log_init;

namespace {
// The one view an automation session drives: the first window's (the render window).
WebKitWebView* g_automation_view = nullptr;
// The shell whose loop handles SIGTERM and SIGINT: the one that ran last (main thread only).
GtkShell* g_signal_shell = nullptr;
} // namespace

struct GtkShell::Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menubar = nullptr;
    GtkAccelGroup* accel = nullptr;
    WebKitWebView* webview = nullptr;
    std::vector<std::function<void(WindowEvent)>> handlers;
    std::map<std::string, std::pair<GtkCheckMenuItem*, gulong>> checks; // id -> item, handler
    std::map<std::string, GtkWidget*> items;                            // id -> own item
    std::vector<std::function<void()>> loaded;
    WebKitUserContentManager* ucm = nullptr; // our own references: both outlive the widgets
    Size size;
    bool fullscreen = false;
    bool destroyed = false;

    ~Window() {
        if (webview && webview == g_automation_view)
            g_automation_view = nullptr;
        if (webview)
            g_object_unref(webview);
        if (ucm)
            g_object_unref(ucm);
    }

    void fire(WindowEvent ev) {
        if (shell->exiting() || destroyed)
            return;
        auto copy = handlers; // a handler may add handlers or close windows
        for (auto& h : copy)
            h(ev);
    }
};

/// A check item: one widget per window; setting it from code blocks the toggle handler.
struct GtkShell::Check final : CheckItem {
    GtkShell* shell = nullptr;
    std::string id;
    Result<void> set_checked(bool on) override {
        GtkShell* sh = shell;
        std::string item = id;
        auto apply = [sh, item, on] {
            sh->m_check_state[item] = on;
            for (auto& [label, w] : sh->m_windows) {
                auto it = w->checks.find(item);
                if (it == w->checks.end())
                    continue;
                g_signal_handler_block(it->second.first, it->second.second);
                gtk_check_menu_item_set_active(it->second.first, on);
                g_signal_handler_unblock(it->second.first, it->second.second);
            }
        };
        if (g_main_context_is_owner(g_main_context_default()))
            apply();
        else
            sh->post_main(apply);
        return {};
    }
};

namespace {

constexpr const char* k_message_handler = "zelv";
constexpr const char* k_resized_event = "shell:window:resized";
// An event payload relayed as the sender's JSON text is capped: the largest scene the page
// keeps is a few MiB, and a runaway sender must not make the host copy without bound.
constexpr std::size_t k_max_event_text = 16u * 1024u * 1024u;

/// A plain function (a capture-less lambda) as a GLib callback.
template <typename F> GCallback to_cb(F* fn) {
    return reinterpret_cast<GCallback>(fn);
}

GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    std::string_view domain = "glib", message, file;
    std::optional<std::uint32_t> line;
    for (gsize i = 0; i < n; ++i) {
        auto value = [&] {
            return fields[i].length < 0
                       ? std::string_view(static_cast<const char*>(fields[i].value))
                       : std::string_view(static_cast<const char*>(fields[i].value),
                                          static_cast<std::size_t>(fields[i].length));
        };
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = value();
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = value();
        else if (std::strcmp(fields[i].key, "CODE_FILE") == 0)
            file = value();
        else if (std::strcmp(fields[i].key, "CODE_LINE") == 0) {
            line =
                static_cast<std::uint32_t>(std::strtoul(std::string(value()).c_str(), nullptr, 10));
        }
    }
    lg::Level lvl = lg::Level::info;
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        lvl = lg::Level::error;
    else if (level & G_LOG_LEVEL_WARNING)
        lvl = lg::Level::warn;
    else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        lvl = lg::Level::info;
    else if (level & G_LOG_LEVEL_DEBUG)
        lvl = lg::Level::debug;
    lg::PlainOrigin origin{domain, file.empty() ? std::nullopt : std::optional(file), line};
    lg::plain_from(lvl, domain, message, origin);
    return G_LOG_WRITER_HANDLED;
}

// Posted work runs under the loop's C frames: a throw is logged there and goes no further.
gboolean run_posted(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (const std::exception& e) {
        log_init::error("zelvora_lab::shell", "posted work threw", {{"error", e.what()}});
    } catch (...) {
        log_init::error("zelvora_lab::shell", "posted work threw",
                        {{"error", "an exception of unknown type"}});
    }
    return G_SOURCE_REMOVE;
}

// Frees a posted closure once it ran, or unrun when its source goes with the loop's context.
void free_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// A page's call waiting for its answer: the reply and the script context the answer's value is
// made in, both held until the last closure that may answer lets go (run or freed unrun).
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        g_object_unref(ctx);
        webkit_script_message_reply_unref(reply);
    }
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
};

// A text the web view can take as a string: UTF-8 without NUL bytes. Scenes are nearly all
// ASCII, checked eight bytes at a time; GLib checks the rest from the first other byte on.
bool valid_event_text(std::string_view t) {
    constexpr std::uint64_t k_high = 0x8080808080808080ull;
    constexpr std::uint64_t k_ones = 0x0101010101010101ull;
    std::size_t i = 0;
    for (; i + 8 <= t.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, t.data() + i, 8);
        if ((w & k_high) != 0 || ((w - k_ones) & ~w & k_high) != 0)
            break;
    }
    return g_utf8_validate(t.data() + i, static_cast<gssize>(t.size() - i), nullptr);
}

std::string answer_text(const Result<json>& r) {
    json m = json::object();
    if (r)
        m["ok"] = *r;
    else
        m["err"] = r.error();
    return m.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Remote automation (a WebDriver service driving the render window) is off unless whoever
// starts the process asks for it with ZELVORA_LAB_AUTOMATION=1; the driver then reaches the
// page through WebKit's inspector server, which listens on the loopback address it names.
bool automation_requested() {
    const char* v = std::getenv("ZELVORA_LAB_AUTOMATION");
    return v && std::strcmp(v, "1") == 0;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, k_program_name);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                         return g_automation_view;
                     }),
                     nullptr);
    lg::plain_from(lg::Level::info, "zelvora_lab::shell", "automation session started", {});
}

// Turns off one of the engine's optional features by its identifier; a feature the installed
// engine does not know is left alone.
void disable_feature(WebKitSettings* settings, const char* id) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* f = webkit_feature_list_get(all, i);
        if (std::strcmp(webkit_feature_get_identifier(f), id) == 0) {
            webkit_settings_set_feature_enabled(settings, f, FALSE);
            break;
        }
    }
    webkit_feature_list_unref(all);
}

WebKitWebContext* shared_context() {
    static WebKitWebContext* ctx = [] {
        WebKitWebContext* c = webkit_web_context_get_default();
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(c);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "ipc");
        webkit_security_manager_register_uri_scheme_as_secure(sm, "ipc");
        if (automation_requested()) {
            webkit_web_context_set_automation_allowed(c, TRUE);
            g_signal_connect(c, "automation-started", G_CALLBACK(on_automation_started), nullptr);
        }
        // Emitted as each web process is about to be started.
        g_signal_connect(c, "initialize-web-extensions",
                         G_CALLBACK(+[](WebKitWebContext*, gpointer) {
                             startup_marks::mark("web process starting");
                         }),
                         nullptr);
        startup_marks::mark("web context made");
        return c;
    }();
    return ctx;
}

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
        GtkCssProvider* css = gtk_css_provider_new();
        std::string rule = std::string("window.zl-page { background-color: ") + k_page_background +
                           "; } window.zl-page menubar { background-color: #14141d; } "
                           "window.zl-page menubar > menuitem { color: #e8e8f0; }";
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window),
                                                  GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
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

GtkShell::Window* window_of(WebKitWebView* view) {
    return static_cast<GtkShell::Window*>(g_object_get_data(G_OBJECT(view), "zl-window"));
}

// The window labelled `label`, or the failure that every operation on a window answers when
// there is none.
Result<GtkShell::Window*> window_labelled(
    const std::map<std::string, std::unique_ptr<GtkShell::Window>, std::less<>>& windows,
    std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end())
        return fail("no window labelled " + std::string(label));
    return it->second.get();
}

} // namespace

void install_glib_log_bridge() {
    g_log_set_writer_func(glib_writer, nullptr, nullptr);
}

GtkShell::GtkShell(ShellConfig config) : m_config(std::move(config)) {}

GtkShell::~GtkShell() {
    if (g_signal_shell == this)
        g_signal_shell = nullptr;
}

// ---- windows -----------------------------------------------------------------------------

Result<void> GtkShell::create_window(const WindowDef& def) {
    if (m_windows.count(def.label))
        return fail("a window labelled " + def.label + " exists");
    auto w = std::make_unique<Window>();
    w->shell = this;
    w->label = def.label;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->window);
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
    if (!m_config.window_icon_rgba.empty()) {
        int n = m_config.window_icon_size;
        GBytes* bytes =
            g_bytes_new(m_config.window_icon_rgba.data(), m_config.window_icon_rgba.size());
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4);
        gtk_window_set_icon(win, icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }
    w->accel = gtk_accel_group_new();
    gtk_window_add_accel_group(win, w->accel);
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->box);

    // The page object, the command handler and the content policy, before any page loads.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, k_message_handler,
                                                                           nullptr);
    std::string script = page_object_script(def.label);
    WebKitUserScript* us =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    Window* raw = w.get();
    g_signal_connect(
        ucm, "script-message-with-reply-received::zelv",
        to_cb(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                  gpointer data) -> gboolean {
            auto* self = static_cast<Window*>(data);
            if (self->destroyed)
                return FALSE;
            std::unique_ptr<char, decltype(&g_free)> owned(
                jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr, g_free);
            std::string_view text = owned ? owned.get() : "";
            auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
            GtkShell* sh = self->shell;
            self->shell->on_page_message(*self, text, [sh, pending](std::string answer) {
                sh->post_main([pending, answer = std::move(answer)] {
                    JSCValue* v = jsc_value_new_string(pending->ctx, answer.c_str());
                    webkit_script_message_reply_return_value(pending->reply, v);
                    g_object_unref(v);
                });
            });
            return TRUE;
        }),
        raw);
    // Sound may start without a click: the test tone and the calibration clicks are started by
    // agents and unattended runs, and an audio context left suspended would play nothing.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    w->webview = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(), "user-content-manager", ucm,
        "default-content-security-policy", m_config.content_security_policy.c_str(),
        "website-policies", policies, "is-controlled-by-automation",
        automation_requested() && (!g_automation_view || def.label == "controls"), nullptr));
    g_object_unref(policies);
    startup_marks::mark("web view made");
    paint_page_background(w->window, w->webview);
    if (automation_requested() && !g_automation_view)
        g_automation_view = w->webview;
    // 2D canvases draw on the CPU. A 2D frame is thousands of small dots and strokes, which the
    // accelerated canvas sends through GL one by one: on a software GL such frames took 4 to 40
    // times longer. WebGL is a path of its own and keeps its GL context.
    disable_feature(webkit_web_view_get_settings(w->webview), "CanvasUsesAcceleratedDrawing");
    w->ucm = ucm; // keeps the reference taken by _new
    g_object_ref_sink(w->webview);
    g_object_set_data(G_OBJECT(w->webview), "zl-window", raw);
    // The scheme is registered once per process on the shared context; it serves the shell
    // that made the latest window (there is one shell per process outside tests).
    static GtkShell* scheme_owner = nullptr;
    if (!scheme_owner) {
        webkit_web_context_register_uri_scheme(
            shared_context(), "ipc",
            +[](WebKitURISchemeRequest* request, gpointer) {
                scheme_owner->on_channel_request(request);
            },
            nullptr, nullptr);
    }
    scheme_owner = this;

    // Navigation: our origin and about:blank only; other web links go to the system opener.
    g_signal_connect(
        w->webview, "decide-policy",
        to_cb(+[](WebKitWebView* view, WebKitPolicyDecision* decision,
                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
                return FALSE;
            auto* nav = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
            std::string_view u = uri ? uri : "";
            Window* self = window_of(view);
            bool ours = self && self->shell->navigation_allowed(u);
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            webkit_policy_decision_ignore(decision);
            if (!ours && platform::is_web_url(u) && webkit_navigation_action_is_user_gesture(nav)) {
                (void)platform::open_url(u);
            }
            return TRUE;
        }),
        nullptr);
    g_signal_connect(w->webview, "create",
                     to_cb(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr; // no new windows
                     }),
                     nullptr);
    g_signal_connect(
        w->webview, "permission-request",
        to_cb(+[](WebKitWebView* view, WebKitPermissionRequest* req, gpointer) -> gboolean {
            Window* self = window_of(view);
            bool ours = self && is_our_origin(self->shell->m_page_origin,
                                              self->shell->origin_of_window(*self));
            if (ours && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req)) {
                webkit_permission_request_allow(req);
            } else {
                webkit_permission_request_deny(req);
            }
            return TRUE;
        }),
        nullptr);
    g_signal_connect(w->webview, "load-changed",
                     to_cb(+[](WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
                         Window* self = window_of(view);
                         mark_page_load(view, ev);
                         if (self && ev == WEBKIT_LOAD_COMMITTED)
                             self->shell->drop_channels(self->label);
                         if (self && ev == WEBKIT_LOAD_FINISHED && !self->destroyed) {
                             auto fns = self->loaded;
                             for (auto& fn : fns)
                                 fn();
                         }
                     }),
                     nullptr);

    gtk_box_pack_end(GTK_BOX(w->box), GTK_WIDGET(w->webview), TRUE, TRUE, 0);
    if (!m_menu.empty())
        build_menu_bar(*w);

    g_signal_connect(w->window, "delete-event",
                     to_cb(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         if (self->shell->exiting())
                             return TRUE; // the loop is ending anyway
                         bool handled = !self->handlers.empty();
                         self->fire(WindowEvent::close_requested);
                         if (!handled && self->label == "main")
                             self->shell->exit(0);
                         return FALSE; // never refused: the window closes
                     }),
                     raw);
    g_signal_connect(w->window, "destroy", to_cb(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<Window*>(data);
                         self->shell->window_destroyed(*self);
                     }),
                     raw);
    g_signal_connect(w->window, "configure-event",
                     to_cb(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         int width = 0, height = 0;
                         gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
                         if (width != self->size.width || height != self->size.height) {
                             self->size = {width, height};
                             self->fire(WindowEvent::resized);
                             if (!self->shell->exiting()) {
                                 self->shell->deliver(*self, k_resized_event,
                                                      json{{"width", width}, {"height", height}});
                             }
                         }
                         return FALSE;
                     }),
                     raw);
    g_signal_connect(w->window, "window-state-event",
                     to_cb(+[](GtkWidget*, GdkEventWindowState* ev, gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         if (ev->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
                             self->fullscreen =
                                 (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                             self->fire(WindowEvent::fullscreen_changed);
                         }
                         return FALSE;
                     }),
                     raw);

    webkit_web_view_load_uri(w->webview, def.url.c_str());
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

void GtkShell::window_destroyed(Window& w) {
    if (w.destroyed)
        return;
    w.fire(WindowEvent::destroyed);
    w.destroyed = true;
    // Late toolkit callbacks (a message in flight, a load event) must not find this window.
    g_object_set_data(G_OBJECT(w.webview), "zl-window", nullptr);
    g_signal_handlers_disconnect_by_data(w.ucm, &w);
    drop_channels(w.label);
    auto it = m_windows.find(w.label);
    if (it != m_windows.end() && it->second.get() == &w) {
        m_gone.push_back(std::move(it->second));
        m_windows.erase(it);
        post_main([this] { m_gone.clear(); });
    }
}

bool GtkShell::has_window(std::string_view label) const {
    return m_windows.count(label) > 0;
}

Result<void> GtkShell::navigate(std::string_view label, std::string_view url) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    webkit_web_view_load_uri((*found)->webview, std::string(url).c_str());
    return {};
}

Result<void> GtkShell::load_html(std::string_view label, std::string_view html,
                                 std::string_view base_url) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    webkit_web_view_load_html((*found)->webview, std::string(html).c_str(),
                              std::string(base_url).c_str());
    return {};
}

Result<void> GtkShell::evaluate(std::string_view label, std::string_view script) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    webkit_web_view_evaluate_javascript((*found)->webview, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Result<std::string> GtkShell::title(std::string_view label) const {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    const char* t = webkit_web_view_get_title((*found)->webview);
    return std::string(t ? t : "");
}

void GtkShell::on_loaded(std::string_view label, std::function<void()> fn) {
    auto it = m_windows.find(label);
    if (it != m_windows.end())
        it->second->loaded.push_back(std::move(fn));
}

Result<void> GtkShell::activate_menu_item(std::string_view label, std::string_view id) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    auto item = (*found)->items.find(std::string(id));
    if (item == (*found)->items.end())
        return fail("no menu item " + std::string(id));
    gtk_menu_item_activate(GTK_MENU_ITEM(item->second));
    return {};
}

Result<std::string> GtkShell::url(std::string_view label) const {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    const char* uri = webkit_web_view_get_uri((*found)->webview);
    if (!uri)
        return fail("the window labelled " + std::string(label) + " has no address");
    return std::string(uri);
}

Result<void> GtkShell::focus(std::string_view label) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    gtk_window_present(GTK_WINDOW((*found)->window));
    return {};
}

Result<void> GtkShell::close(std::string_view label) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    gtk_window_close(GTK_WINDOW((*found)->window)); // delete-event first, as a user's close
    return {};
}

Result<void> GtkShell::set_fullscreen(std::string_view label, bool on) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    if (on)
        gtk_window_fullscreen(GTK_WINDOW((*found)->window));
    else
        gtk_window_unfullscreen(GTK_WINDOW((*found)->window));
    return {};
}

Result<bool> GtkShell::is_fullscreen(std::string_view label) const {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    return (*found)->fullscreen;
}

Result<Size> GtkShell::inner_size(std::string_view label) const {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET((*found)->webview), &a);
    return Size{a.width, a.height};
}

void GtkShell::on_window_event(std::string_view label, std::function<void(WindowEvent)> fn) {
    auto it = m_windows.find(label);
    if (it != m_windows.end())
        it->second->handlers.push_back(std::move(fn));
}

std::string GtkShell::origin_of_window(const Window& w) const {
    const char* uri = webkit_web_view_get_uri(w.webview);
    return uri ? origin_of(uri) : std::string();
}

bool GtkShell::navigation_allowed(std::string_view uri) const {
    if (uri == "about:blank" || uri == "about:srcdoc")
        return true;
    if (uri.starts_with("blob:"))
        return is_our_origin(m_page_origin, origin_of(uri.substr(5)));
    return is_our_origin(m_page_origin, origin_of(uri));
}

// ---- commands and events ------------------------------------------------------------------

void GtkShell::on_page_message(Window& w, std::string_view text,
                               std::function<void(std::string)> answer) {
    auto reply_with = [&answer](Result<json> r) { answer(answer_text(r)); };
    // An event whose payload the page sent as JSON text has it after the first line break; the
    // header before it is all the host reads, so a large payload is never parsed here.
    const auto nl = text.find('\n');
    const std::string_view head = text.substr(0, nl);
    const std::optional<std::string_view> body =
        nl == std::string_view::npos ? std::nullopt : std::optional(text.substr(nl + 1));
    auto parsed = util::parse_json(head);
    if (!parsed)
        return reply_with(fail("malformed message: " + parsed.error()));
    json& msg = *parsed;
    if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) {
        return reply_with(fail("malformed message"));
    }
    const std::string kind = msg["kind"];
    if (body && kind != "emit_to")
        return reply_with(fail("only emit_to carries a payload as JSON text"));
    const std::string origin = origin_of_window(w);
    auto refused = [&](const std::string& permission, const std::string& what) {
        return check_permission(m_config, m_page_origin, w.label, origin, permission, what);
    };
    auto str = [&](const char* key) -> std::string {
        auto it = msg.find(key);
        return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
    };

    if (kind == "invoke") {
        const std::string cmd = str("cmd");
        const auto& names = m_config.commands;
        bool known = std::find(names.begin(), names.end(), cmd) != names.end();
        auto no =
            refused(known ? permission_name("allow", cmd) : "core:app:default", "command " + cmd);
        if (no)
            return reply_with(fail(*no));
        CommandCall call{cmd, msg.value("args", json::object()), w.label, origin};
        Reply reply([answer](Result<json> r) { answer(answer_text(r)); });
        if (!m_handler || !run_guarded(m_handler, call, reply))
            reply.err("command " + cmd + " not found");
        return;
    }
    if (kind == "emit" || kind == "emit_to") {
        if (auto no = refused("core:event:default", "event " + str("event"))) {
            return reply_with(fail(*no));
        }
        const std::string event = str("event");
        if (event.empty())
            return reply_with(fail("an event needs a name"));
        if (body) {
            if (body->size() > k_max_event_text) {
                return reply_with(
                    fail("event " + event + " too large: " + std::to_string(body->size()) +
                         " bytes (at most " + std::to_string(k_max_event_text) + ")"));
            }
            // The view takes it as a string, which must be UTF-8 without NUL bytes.
            if (!valid_event_text(*body))
                return reply_with(fail("event " + event + ": its JSON text is not UTF-8"));
            const std::string target = str("target");
            auto it = m_windows.find(target);
            if (it != m_windows.end())
                deliver_json(*it->second, event, *body);
            return reply_with(Result<json>(nullptr));
        }
        json payload = msg.value("payload", json(nullptr));
        Result<void> r;
        if (kind == "emit") {
            auto it = m_listeners.find(event);
            if (it != m_listeners.end()) {
                auto fns = it->second;
                for (auto& fn : fns)
                    fn(payload, w.label);
            }
            r = emit(event, payload);
        } else {
            const std::string target = str("target");
            if (has_window(target))
                r = emit_to(target, event, payload);
        }
        return reply_with(r ? Result<json>(nullptr) : Result<json>(fail(r.error())));
    }
    if (kind == "window") {
        if (auto no = refused("core:window:default", "window operation"))
            return reply_with(fail(*no));
        const std::string op = str("op");
        if (op == "isFullscreen")
            return reply_with(json(w.fullscreen));
        if (op == "setFullscreen") {
            bool on = msg.value("on", false);
            auto r = set_fullscreen(w.label, on);
            return reply_with(r ? Result<json>(nullptr) : Result<json>(fail(r.error())));
        }
        if (op == "innerSize") {
            auto s = inner_size(w.label);
            if (!s)
                return reply_with(fail(s.error()));
            return reply_with(json{{"width", s->width}, {"height", s->height}});
        }
        if (op == "setInnerSize") {
            // Only the asking window: a page never resizes another window.
            const auto dim = [&](const char* key) -> int {
                auto it = msg.find(key);
                if (it == msg.end() || !it->is_number())
                    return 0;
                const double v = it->get<double>();
                return v >= 1 && v <= 16384 ? static_cast<int>(v) : 0;
            };
            const int width = dim("width");
            const int height = dim("height");
            if (width == 0 || height == 0)
                return reply_with(fail("setInnerSize needs a width and a height of 1 to 16384"));
            // The window holds the menu bar too: grow or shrink it by the view's difference.
            GtkAllocation a;
            gtk_widget_get_allocation(GTK_WIDGET(w.webview), &a);
            int ww = 0, wh = 0;
            gtk_window_get_size(GTK_WINDOW(w.window), &ww, &wh);
            gtk_window_resize(GTK_WINDOW(w.window), std::max(1, ww + width - a.width),
                              std::max(1, wh + height - a.height));
            return reply_with(json(nullptr));
        }
        return reply_with(fail("unknown window operation " + op));
    }
    if (kind == "channel_close") {
        // The page is done with one of its channels: whoever still holds it keeps it until it
        // lets go; the shell forgets it now.
        if (!is_our_origin(m_page_origin, origin))
            return reply_with(fail("not allowed"));
        close_channel(w.label, str("id"));
        return reply_with(json(nullptr));
    }
    reply_with(fail("unknown message kind " + kind));
}

void GtkShell::deliver(Window& w, std::string_view event, const json& payload) {
    if (w.destroyed)
        return;
    std::string script = "window.__ZELV_IPC__&&window.__ZELV_IPC__.deliver(" +
                         json(std::string(event)).dump() + "," +
                         payload.dump(-1, ' ', false, json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(w.webview, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// The text goes to the page as a string argument, not as script source: the view neither
// parses it as code nor can the text break out of it, and the page parses it once as JSON.
void GtkShell::deliver_json(Window& w, std::string_view event, std::string_view text) {
    if (w.destroyed)
        return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "event",
                          g_variant_new_take_string(g_strndup(event.data(), event.size())));
    // Checked before (valid_event_text): trusted, so GLib does not check it again.
    char* copy = g_strndup(text.data(), text.size());
    g_variant_builder_add(
        &args, "{sv}", "text",
        g_variant_new_from_data(G_VARIANT_TYPE_STRING, copy, text.size() + 1, TRUE, g_free, copy));
    static constexpr std::string_view k_body =
        "window.__ZELV_IPC__&&window.__ZELV_IPC__.deliverJson(event,text);";
    webkit_web_view_call_async_javascript_function(
        w.webview, k_body.data(), static_cast<gssize>(k_body.size()), g_variant_builder_end(&args),
        nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<void> GtkShell::emit(std::string_view event, const json& payload) {
    for (auto& [label, w] : m_windows)
        deliver(*w, event, payload);
    return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event,
                               const json& payload) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    deliver(**found, event, payload);
    return {};
}

void GtkShell::listen(std::string_view event,
                      std::function<void(const json&, std::string_view)> fn) {
    m_listeners[std::string(event)].push_back(std::move(fn));
}

// ---- byte channels ------------------------------------------------------------------------

Result<std::shared_ptr<PipeChannel>> GtkShell::channel_for(const std::string& label,
                                                           const std::string& id, ChannelUse use) {
    std::lock_guard guard(m_channels_lock);
    // Entries whose channel every user has let go of are gone for good.
    std::erase_if(m_channels,
                  [](const auto& kv) { return !kv.second.hold && kv.second.channel.expired(); });
    auto key = std::make_pair(label, id);
    auto it = m_channels.find(key);
    std::shared_ptr<PipeChannel> ch;
    if (it == m_channels.end()) {
        auto made = PipeChannel::create(id);
        if (!made)
            return fail(made.error());
        ch = *made;
        it = m_channels.emplace(key, ChannelEntry{ch, ch}).first;
    } else {
        ch = it->second.channel.lock();
        if (!ch)
            return fail("channel " + id + " is closed");
    }
    ChannelEntry& e = it->second;
    (use == ChannelUse::open ? e.opened : e.handed) = true;
    if (e.opened && e.handed)
        e.hold.reset();
    return ch;
}

void GtkShell::drop_channels(const std::string& label) {
    std::lock_guard guard(m_channels_lock);
    std::erase_if(m_channels, [&](const auto& kv) { return kv.first.first == label; });
}

void GtkShell::close_channel(const std::string& label, const std::string& id) {
    std::lock_guard guard(m_channels_lock);
    m_channels.erase(std::make_pair(label, id));
}

Result<std::shared_ptr<ByteChannel>> GtkShell::channel(const json& arg, std::string_view window) {
    auto id = channel_id(arg);
    if (!id)
        return fail(id.error());
    auto ch = channel_for(std::string(window), *id, ChannelUse::hand);
    if (!ch)
        return fail(ch.error());
    return std::shared_ptr<ByteChannel>(*ch);
}

void GtkShell::on_channel_request(void* raw) {
    auto* request = static_cast<WebKitURISchemeRequest*>(raw);
    auto refuse = [request](const char* why) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
    };
    Window* w = window_of(webkit_uri_scheme_request_get_web_view(request));
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view p = path ? path : "";
    constexpr std::string_view prefix = "/channel/";
    if (!w || w->destroyed || !p.starts_with(prefix))
        return refuse("no such channel");
    if (!is_our_origin(m_page_origin, origin_of_window(*w)))
        return refuse("not allowed");
    auto id = channel_id(json{{k_channel_key, std::string(p.substr(prefix.size()))}});
    if (!id)
        return refuse("no such channel");
    auto ch = channel_for(w->label, *id, ChannelUse::open);
    if (!ch)
        return refuse("channel could not be made");
    int fd = (*ch)->take_read_fd();
    if (fd < 0)
        return refuse("channel already open");
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, -1);
    webkit_uri_scheme_response_set_content_type(resp, "application/octet-stream");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(resp, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

// ---- menu -----------------------------------------------------------------------------------

Result<std::vector<std::pair<std::string, std::shared_ptr<CheckItem>>>>
GtkShell::set_menu(const std::vector<menu::Submenu>& tree, MenuClick on_click) {
    // Check every accelerator before anything is built.
    for (const auto& sub : tree) {
        for (const auto& e : sub.entries) {
            if (e.accel.empty())
                continue;
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(e.accel.c_str(), &key, &mods);
            if (key == 0)
                return fail("gtk_accelerator_parse failed for \"" + e.accel + "\"");
        }
    }
    m_menu = tree;
    m_menu_click = std::move(on_click);
    std::vector<std::pair<std::string, std::shared_ptr<CheckItem>>> out;
    for (const auto& sub : tree) {
        for (const auto& e : sub.entries) {
            if (e.kind != menu::Kind::check)
                continue;
            auto c = std::make_shared<Check>();
            c->shell = this;
            c->id = e.id;
            m_checks[e.id] = c;
            m_check_state[e.id] = false;
            out.emplace_back(e.id, c);
        }
    }
    for (auto& [label, w] : m_windows)
        build_menu_bar(*w);
    return out;
}

void GtkShell::menu_toggled(Window& source, const std::string& id, bool active) {
    // Keep every window's mark in step with the one that was clicked.
    m_check_state[id] = active;
    for (auto& [label, w] : m_windows) {
        if (w.get() == &source)
            continue;
        auto it = w->checks.find(id);
        if (it == w->checks.end())
            continue;
        g_signal_handler_block(it->second.first, it->second.second);
        gtk_check_menu_item_set_active(it->second.first, active);
        g_signal_handler_unblock(it->second.first, it->second.second);
    }
    if (m_menu_click)
        m_menu_click(id);
}

void GtkShell::build_menu_bar(Window& w) {
    if (w.menubar)
        gtk_widget_destroy(w.menubar);
    w.checks.clear();
    w.items.clear();
    w.menubar = gtk_menu_bar_new();
    struct ItemCtx {
        Window* w;
        std::string id;
        menu::Standard standard;
    };
    auto add_accel = [&](GtkWidget* item, const std::string& accel) {
        if (accel.empty())
            return;
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accel.c_str(), &key, &mods);
        if (key)
            gtk_widget_add_accelerator(item, "activate", w.accel, key, mods, GTK_ACCEL_VISIBLE);
    };
    auto ctx_of = [](Window* win, std::string id, menu::Standard s) {
        return new ItemCtx{win, std::move(id), s};
    };
    auto free_ctx = +[](gpointer data, GClosure*) { delete static_cast<ItemCtx*>(data); };
    for (const auto& sub : m_menu) {
        GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
        GtkWidget* menu_widget = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu_widget), w.accel);
        for (const auto& e : sub.entries) {
            GtkWidget* item = nullptr;
            switch (e.kind) {
            case menu::Kind::separator:
                item = gtk_separator_menu_item_new();
                break;
            case menu::Kind::item:
                item = gtk_menu_item_new_with_label(e.text.c_str());
                add_accel(item, e.accel);
                g_signal_connect_data(item, "activate", to_cb(+[](GtkMenuItem*, gpointer data) {
                                          auto* c = static_cast<ItemCtx*>(data);
                                          GtkShell* sh = c->w->shell;
                                          std::string id = c->id; // the handler may end the window
                                          if (!sh->exiting() && sh->m_menu_click)
                                              sh->m_menu_click(id);
                                      }),
                                      ctx_of(&w, e.id, e.standard), free_ctx, GConnectFlags(0));
                break;
            case menu::Kind::check: {
                item = gtk_check_menu_item_new_with_label(e.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), m_check_state[e.id]);
                gulong handler = g_signal_connect_data(
                    item, "toggled", to_cb(+[](GtkCheckMenuItem* ci, gpointer data) {
                        auto* c = static_cast<ItemCtx*>(data);
                        if (c->w->shell->exiting())
                            return;
                        c->w->shell->menu_toggled(*c->w, c->id, gtk_check_menu_item_get_active(ci));
                    }),
                    ctx_of(&w, e.id, e.standard), free_ctx, GConnectFlags(0));
                w.checks[e.id] = {GTK_CHECK_MENU_ITEM(item), handler};
                break;
            }
            case menu::Kind::standard: {
                const char* text = "";
                const char* accel = "";
                switch (e.standard) {
                case menu::Standard::hide:
                    text = "Hide Zelvora Lab";
                    accel = "<Primary>h";
                    break;
                case menu::Standard::cut:
                    text = "Cut";
                    accel = "<Primary>x";
                    break;
                case menu::Standard::copy:
                    text = "Copy";
                    accel = "<Primary>c";
                    break;
                case menu::Standard::paste:
                    text = "Paste";
                    accel = "<Primary>v";
                    break;
                case menu::Standard::select_all:
                    text = "Select All";
                    accel = "<Primary>a";
                    break;
                case menu::Standard::none:
                    break;
                }
                item = gtk_menu_item_new_with_label(text);
                add_accel(item, accel);
                g_signal_connect_data(
                    item, "activate", to_cb(+[](GtkMenuItem*, gpointer data) {
                        auto* c = static_cast<ItemCtx*>(data);
                        WebKitWebView* v = c->w->webview;
                        switch (c->standard) {
                        case menu::Standard::hide:
                            gtk_window_iconify(GTK_WINDOW(c->w->window));
                            break;
                        case menu::Standard::cut:
                            webkit_web_view_execute_editing_command(v, WEBKIT_EDITING_COMMAND_CUT);
                            break;
                        case menu::Standard::copy:
                            webkit_web_view_execute_editing_command(v, WEBKIT_EDITING_COMMAND_COPY);
                            break;
                        case menu::Standard::paste:
                            webkit_web_view_execute_editing_command(v,
                                                                    WEBKIT_EDITING_COMMAND_PASTE);
                            break;
                        case menu::Standard::select_all:
                            webkit_web_view_execute_editing_command(
                                v, WEBKIT_EDITING_COMMAND_SELECT_ALL);
                            break;
                        case menu::Standard::none:
                            break;
                        }
                    }),
                    ctx_of(&w, "", e.standard), free_ctx, GConnectFlags(0));
                break;
            }
            }
            if (!e.id.empty())
                w.items[e.id] = item;
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu_widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(w.menubar), top);
    }
    gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
    gtk_widget_show_all(w.menubar);
}

// ---- loop -----------------------------------------------------------------------------------

void GtkShell::post_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    free_posted);
}

// SIGTERM and SIGINT: the signal handler only writes the signal's number into a pipe, which the
// main loop watches; the exit itself runs there. Any later signal ends the process the default
// way: it is asked for again because the first exit has not ended it (a loop that does not get
// to it), and once the first has been handled, its exit steps are done.
namespace {

int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal_pending = 0;

extern "C" void on_terminate_signal(int number) {
    if (g_signal_pending) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(number, &dfl, nullptr);
        ::raise(number);
        return;
    }
    g_signal_pending = 1;
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

} // namespace

void GtkShell::watch_terminate_signals() {
    g_signal_shell = this;
    if (g_signal_pipe[0] >= 0)
        return; // watched already, by an earlier shell of this process
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        log_init::plain(log_init::Level::warn, "zelvora_lab::shell",
                        std::string("shell: no pipe for SIGTERM and SIGINT: ") +
                            std::strerror(errno));
        return;
    }
    g_unix_fd_add(
        g_signal_pipe[0], G_IO_IN,
        +[](gint fd, GIOCondition, gpointer) -> gboolean {
            unsigned char byte = 0;
            while (::read(fd, &byte, 1) == 1) {
                if (g_signal_shell) {
                    g_signal_shell->terminate_requested(byte);
                } else {
                    // No shell runs to end: the signal takes its default course.
                    struct sigaction dfl {};
                    dfl.sa_handler = SIG_DFL;
                    ::sigaction(byte, &dfl, nullptr);
                    ::raise(byte);
                }
            }
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    struct sigaction act {};
    act.sa_handler = on_terminate_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT})
        ::sigaction(number, &act, nullptr);
}

void GtkShell::terminate_requested(int signal) {
    if (exiting())
        return;
    if (m_terminate)
        m_terminate(signal);
    else
        exit(0);
}

void GtkShell::exit(int code) {
    bool expected = false;
    if (!m_exiting.compare_exchange_strong(expected, true))
        return; // the first request wins
    m_exit_code = code;
    post_main([] { gtk_main_quit(); });
}

int GtkShell::run(SetupFn setup) {
    // A page that goes away closes its channel's read end; the write must fail, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running zelvora-lab application: cannot open the "
                             "display (is DISPLAY set?)\n");
        return 101;
    }
    startup_marks::mark("toolkit initialised");
    {
        const char* setting = std::getenv(platform::k_cpu_painting_env);
        lg::info("zelvora_lab::shell", "webview painting",
                 {{"paint", platform::to_string(platform::painting_choice())},
                  {"setting", setting != nullptr ? setting : "unset"}});
    }
    watch_terminate_signals();
    for (const auto& def : m_config.windows) {
        if (auto r = create_window(def); !r) {
            std::fprintf(stderr, "error while running zelvora-lab application: %s\n",
                         r.error().c_str());
            return 101;
        }
    }
    struct SetupCtx {
        GtkShell* self;
        SetupFn setup;
    };
    auto* ctx = new SetupCtx{this, std::move(setup)};
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
            auto* c = static_cast<SetupCtx*>(data);
            if (c->setup) {
                if (auto r = c->setup(*c->self); !r) {
                    std::fprintf(stderr,
                                 "error while running zelvora-lab application: set-up failed: %s\n",
                                 r.error().c_str());
                    c->self->m_exit_code = 101;
                    c->self->m_exiting = true;
                    gtk_main_quit();
                }
            }
            delete c;
            return G_SOURCE_REMOVE;
        },
        ctx, nullptr);
    gtk_main();
    return m_exit_code.load();
}

} // namespace zelvora_lab::shell
