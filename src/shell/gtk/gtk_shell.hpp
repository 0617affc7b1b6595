#pragma once
// The shell on GTK 3 and WebKitGTK 4.1. Owns every GTK and WebKit object; all of them are
// touched on the main thread only (other threads come in through post_main).
#include <atomic>
#include <map>
#include <memory>

#include "shell/shell.hpp"

namespace zelvora_lab::shell {

class GtkShell final : public Shell {
public:
    explicit GtkShell(app::AppConfig config);
    ~GtkShell() override;

    int run(SetupFn setup) override;
    Result<void> create_window(const app::WindowDef& def) override;
    bool has_window(std::string_view label) const override;
    Result<void> navigate(std::string_view label, std::string_view url) override;
    void on_close_requested(std::string_view label, std::function<void()> handler) override;
    void post_main(std::function<void()> fn) override;
    void exit(int code) override;
    bool exiting() const override { return m_exiting.load(); }

    struct Window;

private:
    app::AppConfig m_config;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::atomic<bool> m_exiting{false};
    std::atomic<int> m_exit_code{0};
    bool m_loop_running = false;
};

/// Routes GLib, GTK and WebKit messages to the host log as plain records (target = log domain).
void install_glib_log_bridge();

} // namespace zelvora_lab::shell
