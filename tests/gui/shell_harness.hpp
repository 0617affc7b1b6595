#pragma once
// An in-process GTK shell with fixture pages served as if from our page server's origin, for
// the real-host tier. A scenario is JavaScript run in a window once its page has loaded; it
// reports back through host commands that the test handles.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <gtk/gtk.h>

#include "app/config.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace zl_gui {

namespace zl = zelvora_lab;
using json = nlohmann::json;

inline constexpr const char* k_origin = "http://127.0.0.1:45678";
inline constexpr const char* k_page = "<!doctype html><html><head><meta charset=utf-8>"
                                      "<title>fixture</title></head><body>fixture</body></html>";

inline zl::app::AppConfig test_config() {
    auto cfg = zl::app::build_config();
    EXPECT_TRUE(cfg.has_value());
    return *cfg;
}

inline zl::shell::WindowDef window_def(std::string label) {
    zl::shell::WindowDef def;
    def.label = std::move(label);
    def.url = "about:blank";
    def.title = "fixture " + def.label;
    def.width = 400;
    def.height = 300;
    return def;
}

/// The shell plus a table of test commands. `run` returns the exit code, or -1 on timeout.
struct Harness {
    zl::shell::GtkShell shell{test_config()};
    std::map<std::string, std::function<void(const zl::shell::CommandCall&, zl::shell::Reply)>>
        commands;
    zl::shell::CommandHandler fallback; // commands the table does not know

    Harness() {
        shell.set_command_handler([this](const zl::shell::CommandCall& c, zl::shell::Reply r) {
            auto it = commands.find(c.name);
            if (it != commands.end())
                return it->second(c, std::move(r)), true;
            return fallback ? fallback(c, std::move(r)) : false;
        });
    }

    /// Opens `label` on the fixture page from `origin` and runs `script` in it once loaded.
    /// With `wait_for_page` false the script runs in whatever page loads first (a refused
    /// navigation leaves the blank page).
    void open(const std::string& label, const std::string& script, std::string origin = k_origin,
              bool wait_for_page = true) {
        if (!shell.has_window(label)) {
            ASSERT_TRUE(shell.create_window(window_def(label)));
        }
        bool once = false;
        const std::string page = origin + "/index.html";
        shell.on_loaded(label, [this, label, script, page, wait_for_page, once]() mutable {
            // The window's first blank page may finish loading after the fixture was asked for.
            if (once || (wait_for_page && shell.url(label).value_or("") != page))
                return;
            once = true;
            (void)shell.evaluate(label, script);
        });
        ASSERT_TRUE(shell.load_html(label, k_page, origin + "/index.html"));
    }

    int run(std::function<void()> setup, int timeout_ms = 60000) {
        g_timeout_add(
            timeout_ms,
            +[](gpointer data) -> gboolean {
                auto* self = static_cast<Harness*>(data);
                ADD_FAILURE() << "scenario timed out";
                self->timed_out = true;
                self->shell.exit(-1);
                return G_SOURCE_REMOVE;
            },
            this);
        return shell.run([setup = std::move(setup)](zl::shell::Shell& sh) -> zl::Result<void> {
            sh.set_page_origin(k_origin);
            setup();
            return {};
        });
    }
    bool timed_out = false;

    /// Polls `done` every 50 ms on the main thread; exits with 0 once it answers true.
    void exit_when(std::function<bool()> done) {
        auto* fn = new std::function<bool()>(std::move(done));
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 50,
            +[](gpointer data) -> gboolean {
                auto* pair = static_cast<std::pair<Harness*, std::function<bool()>*>*>(data);
                if (!(*pair->second)())
                    return G_SOURCE_CONTINUE;
                pair->first->shell.exit(0);
                return G_SOURCE_REMOVE;
            },
            new std::pair<Harness*, std::function<bool()>*>(this, fn), nullptr);
    }
    std::string title(const std::string& label) {
        auto t = shell.title(label);
        return t ? *t : std::string();
    }
};

/// Sets the page's title to "answered: <json>" or "refused: <text>" for one command.
inline std::string title_probe(const std::string& cmd) {
    return "window.__ZELV_HOST__.core.invoke('" + cmd +
           "', {}).then("
           "(v) => { document.title = 'answered: ' + JSON.stringify(v); },"
           "(e) => { document.title = 'refused: ' + e; });";
}

} // namespace zl_gui
