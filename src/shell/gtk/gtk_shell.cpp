#include "shell/gtk/gtk_shell.hpp"

#include <cstring>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "log_init.hpp"

namespace zelvora_lab::shell {

namespace lg = log_init;

struct GtkShell::Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* webview = nullptr;
    std::function<void()> close_handler;
};

namespace {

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
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = value();
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = value();
        else if (std::strcmp(fields[i].key, "CODE_FILE") == 0) file = value();
        else if (std::strcmp(fields[i].key, "CODE_LINE") == 0) {
            line = static_cast<std::uint32_t>(std::strtoul(std::string(value()).c_str(), nullptr, 10));
        }
    }
    lg::Level lvl = lg::Level::info;
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) lvl = lg::Level::error;
    else if (level & G_LOG_LEVEL_WARNING) lvl = lg::Level::warn;
    else if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) lvl = lg::Level::info;
    else if (level & G_LOG_LEVEL_DEBUG) lvl = lg::Level::debug;
    lg::PlainOrigin origin{domain, file.empty() ? std::nullopt : std::optional(file), line};
    lg::plain_from(lvl, domain, message, origin);
    return G_LOG_WRITER_HANDLED;
}

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    delete fn;
    return G_SOURCE_REMOVE;
}

} // namespace

void install_glib_log_bridge() { g_log_set_writer_func(glib_writer, nullptr, nullptr); }

GtkShell::GtkShell(app::AppConfig config) : m_config(std::move(config)) {}

GtkShell::~GtkShell() = default;

Result<void> GtkShell::create_window(const app::WindowDef& def) {
    if (m_windows.count(def.label)) return fail("a window labelled " + def.label + " exists");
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
        GBytes* bytes = g_bytes_new(m_config.window_icon_rgba.data(), m_config.window_icon_rgba.size());
        GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, n, n, n * 4);
        gtk_window_set_icon(win, icon);
        g_object_unref(icon);
        g_bytes_unref(bytes);
    }

    w->webview = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->webview));

    Window* raw = w.get();
    g_signal_connect(w->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<Window*>(data);
                         if (self->shell->exiting()) return TRUE;
                         if (self->close_handler) {
                             self->close_handler();
                         } else if (self->label == "main") {
                             self->shell->exit(0);
                         } else {
                             return FALSE; // let GTK destroy a secondary window
                         }
                         return TRUE;
                     }),
                     raw);

    webkit_web_view_load_uri(w->webview, def.url.c_str());
    if (def.maximized) gtk_window_maximize(win);
    if (def.fullscreen) gtk_window_fullscreen(win);
    if (def.visible) gtk_widget_show_all(w->window);
    m_windows.emplace(def.label, std::move(w));
    return {};
}

bool GtkShell::has_window(std::string_view label) const { return m_windows.count(label) > 0; }

Result<void> GtkShell::navigate(std::string_view label, std::string_view url) {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return fail("no window labelled " + std::string(label));
    webkit_web_view_load_uri(it->second->webview, std::string(url).c_str());
    return {};
}

void GtkShell::on_close_requested(std::string_view label, std::function<void()> handler) {
    auto it = m_windows.find(label);
    if (it != m_windows.end()) it->second->close_handler = std::move(handler);
}

void GtkShell::post_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    nullptr);
}

void GtkShell::exit(int code) {
    bool expected = false;
    if (!m_exiting.compare_exchange_strong(expected, true)) return; // the first request wins
    m_exit_code = code;
    post_main([] { gtk_main_quit(); });
}

int GtkShell::run(SetupFn setup) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running zelvora-lab application: cannot open the "
                             "display (is DISPLAY set?)\n");
        return 101;
    }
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
    g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer data) -> gboolean {
        auto* c = static_cast<SetupCtx*>(data);
        if (c->setup) {
            if (auto r = c->setup(*c->self); !r) {
                std::fprintf(stderr, "error while running zelvora-lab application: %s\n",
                             r.error().c_str());
                c->self->m_exit_code = 101;
                c->self->m_exiting = true;
                gtk_main_quit();
            }
        }
        delete c;
        return G_SOURCE_REMOVE;
    }, ctx, nullptr);
    m_loop_running = true;
    gtk_main();
    m_loop_running = false;
    return m_exit_code.load();
}

} // namespace zelvora_lab::shell
