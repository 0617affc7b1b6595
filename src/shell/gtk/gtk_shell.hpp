#pragma once
// The shell on GTK 3 and WebKitGTK 4.1. Owns every GTK and WebKit object; all of them are
// touched on the main thread only (other threads come in through post_main).
//
// Transports: page-to-host calls arrive through the script message handler "zelv" registered
// with reply (the answer is a JSON text {"ok": value} or {"err": text}); host-to-page events go
// out through evaluate_javascript; byte channels are streamed responses of the "ipc" URI scheme
// (ipc://localhost/channel/<id>) fed from a pipe that any thread writes without blocking.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/byte_channel.hpp"
#include "shell/channel_table.hpp"
#include "shell/page_message.hpp"
#include "shell/shell.hpp"

typedef struct _GtkWidget GtkWidget;

namespace zelvora_lab::shell {

class GtkShell final : public Shell {
public:
    explicit GtkShell(ShellConfig config);
    ~GtkShell() override;

    int run(SetupFn setup) override;
    Result<void> create_window(const WindowDef& def) override;
    bool has_window(std::string_view label) const override;
    Result<void> navigate(std::string_view label, std::string_view url) override;
    Result<std::string> url(std::string_view label) const override;
    Result<void> focus(std::string_view label) override;
    Result<void> close(std::string_view label) override;
    Result<void> set_fullscreen(std::string_view label, bool on) override;
    Result<bool> is_fullscreen(std::string_view label) const override;
    Result<Size> inner_size(std::string_view label) const override;
    void on_window_event(std::string_view label, std::function<void(WindowEvent)> fn) override;

    void set_command_handler(CommandHandler handler) override { m_handler = std::move(handler); }
    void set_page_origin(std::string origin) override { m_page_origin = std::move(origin); }
    Result<void> emit(std::string_view event, const json& payload) override;
    Result<void> emit_to(std::string_view label, std::string_view event,
                         const json& payload) override;
    void listen(std::string_view event,
                std::function<void(const json&, std::string_view)> fn) override;
    Result<std::shared_ptr<ByteChannel>> channel(const json& arg, std::string_view window) override;

    Result<std::vector<std::pair<std::string, std::shared_ptr<CheckItem>>>>
    set_menu(const std::vector<menu::Submenu>& tree, MenuClick on_click) override;

    void post_main(std::function<void()> fn) override;
    void exit(int code) override;
    bool exiting() const override { return m_exiting.load(); }
    void on_terminate(std::function<void(int)> fn) override { m_terminate = std::move(fn); }

    // Test and benchmark hooks: fixture pages, scripts run by the host, menu clicks.
    /// Loads `html` into a window as if it came from `base_url`.
    Result<void> load_html(std::string_view label, std::string_view html,
                           std::string_view base_url);
    /// Runs `script` in the window's page (as the host, outside the page's content policy).
    Result<void> evaluate(std::string_view label, std::string_view script);
    /// The page's document title.
    Result<std::string> title(std::string_view label) const;
    /// Runs `fn` each time the window's page has finished loading.
    void on_loaded(std::string_view label, std::function<void()> fn);
    /// Activates a menu item of the window's menu bar as a click would.
    Result<void> activate_menu_item(std::string_view label, std::string_view id);

    struct Window;
    struct Check;

    // Called from the toolkit's callbacks.
    void on_page_message(Window& w, std::string_view text, const Reply& reply);
    void on_channel_request(void* request);
    void window_destroyed(Window& w);
    void page_committed(Window& w);
    void menu_clicked(const std::string& id);
    void menu_toggled(Window& w, const std::string& id, bool active);
    bool navigation_allowed(std::string_view uri) const;
    bool page_is_ours(const Window& w) const;
    void deliver(Window& w, std::string_view event, const json& payload);
    void terminate_requested(int signal);

private:
    void make_toplevel(Window& w, const WindowDef& def);
    void make_view(Window& w, const WindowDef& def);
    void connect_signals(Window& w);
    void build_menu_bar(Window& w);
    GtkWidget* menu_item(Window& w, const menu::Entry& e);
    /// Sets the check mark `id` in every window but `except`, running no toggle handling.
    void show_check(const std::string& id, bool on, const Window* except);
    void window_op(Window& w, const PageMessage& m, const Reply& reply);
    std::string origin_of_window(const Window& w) const;
    void deliver_json(Window& w, std::string_view event, std::string_view text);
    void watch_terminate_signals();
    void run_setup(const SetupFn& setup);

    ShellConfig m_config;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::vector<std::unique_ptr<Window>> m_gone; // destroyed, freed from an idle callback
    CommandHandler m_handler;
    std::string m_page_origin;
    std::map<std::string, std::vector<std::function<void(const json&, std::string_view)>>,
             std::less<>>
        m_listeners;
    std::vector<menu::Submenu> m_menu;
    MenuClick m_menu_click;
    std::map<std::string, bool> m_check_state;
    std::map<std::string, std::shared_ptr<Check>> m_checks;
    ChannelTable m_channels;
    std::function<void(int)> m_terminate;
    std::atomic<bool> m_exiting{false};
    std::atomic<int> m_exit_code{0};
};

/// Routes GLib, GTK and WebKit messages to the host log as plain records (target = log domain).
void install_glib_log_bridge();

} // namespace zelvora_lab::shell
