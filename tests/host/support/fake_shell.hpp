/*
 * Implements the shell interface in memory and leaves its records public, so a test can drive the
 * application and then inspect what it asked for. Setters store the application's callbacks, and
 * signal(), fire(), page_emits() and call() later invoke them in place of a real toolkit or page.
 * Handlers must therefore be registered before the test triggers the matching event. Nothing here
 * locks, so one thread at a time may use an instance.
 */
#pragma once
// A shell that records what the application asks of it, for host tests without GTK.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/menu.hpp"
#include "shell/shell.hpp"

namespace zl_test {

using zelvora_lab::Result;
namespace shell = zelvora_lab::shell;

// Accepts every frame, throws the bytes away and keeps just a count, so dropped() stays 0.
class FakeChannel final : public shell::ByteChannel {
public:
    explicit FakeChannel(std::string id) : m_id(std::move(id)) {}
    // The comma expression bumps the counter first and then yields true.
    bool send(std::span<const std::uint8_t>) override { return ++m_sent, true; }
    std::uint64_t sent() const override { return m_sent; }
    std::uint64_t dropped() const override { return 0; }
    const std::string& id() const override { return m_id; }

private:
    std::string m_id;
    std::uint64_t m_sent = 0;
};

class FakeShell final : public shell::Shell {
public:
    struct Emitted {
        std::string target; // "*" for all windows
        std::string event;
        shell::json payload;
    };
    // Counts calls as well as keeping the last value, so a redundant update is visible:
    // set_checked(true) twice leaves sets at 2 and checked at true.
    struct FakeCheck final : shell::CheckItem {
        std::string id;
        int sets = 0;
        bool checked = false;
        Result<void> set_checked(bool on) override {
            ++sets;
            checked = on;
            return {};
        }
    };

    int run(SetupFn setup) override;
    Result<void> create_window(const zelvora_lab::shell::WindowDef& def) override;
    bool has_window(std::string_view label) const override;
    Result<void> navigate(std::string_view label, std::string_view url) override;
    Result<std::string> url(std::string_view label) const override;
    Result<void> focus(std::string_view label) override;
    Result<void> close(std::string_view label) override;
    Result<void> set_fullscreen(std::string_view label, bool on) override;
    Result<bool> is_fullscreen(std::string_view label) const override;
    Result<shell::Size> inner_size(std::string_view label) const override;
    void on_window_event(std::string_view label,
                         std::function<void(shell::WindowEvent)> fn) override;
    // The parameter hides the member of the same name, hence the explicit this.
    void set_command_handler(shell::CommandHandler handler) override {
        this->handler = std::move(handler);
    }
    void set_page_origin(std::string origin) override { page_origin = std::move(origin); }
    Result<void> emit(std::string_view event, const shell::json& payload) override;
    Result<void> emit_to(std::string_view label, std::string_view event,
                         const shell::json& payload) override;
    void listen(std::string_view event,
                std::function<void(const shell::json&, std::string_view)> fn) override;
    Result<std::shared_ptr<shell::ByteChannel>> channel(const shell::json& arg,
                                                        std::string_view window) override;
    Result<std::vector<std::pair<std::string, std::shared_ptr<shell::CheckItem>>>>
    set_menu(const std::vector<zelvora_lab::shell::menu::Submenu>& tree,
             MenuClick on_click) override;
    // The function runs before post_main() returns, not later. A caller holding a plain mutex that
    // the function also takes would deadlock.
    void post_main(std::function<void()> fn) override { fn(); }
    void exit(int code) override;
    // Tests for a recorded code rather than its value, so exit(0) counts as exiting too.
    bool exiting() const override { return exit_codes.size() > 0; }
    void on_terminate(std::function<void(int)> fn) override { terminate = std::move(fn); }
    /// Delivers a terminate signal as the shell's loop would.
    void signal(int number) {
        // Without a registered callback the signal becomes a normal exit with code 0.
        if (terminate)
            terminate(number);
        else
            exit(0);
    }

    /// Fires a window event at the window's handlers (what the toolkit would do).
    void fire(std::string_view label, shell::WindowEvent ev);
    /// Delivers a page event to the host listeners.
    void page_emits(std::string_view event, const shell::json& payload,
                    std::string_view from = "main");
    /// Calls a command as a page would and returns its answer (tasks run inline).
    Result<shell::json> call(std::string name, shell::json args, std::string window = "main");

    // The address starts as a copy of def.url. Navigation changes only url, so def still shows how
    // the window was created.
    struct Window {
        zelvora_lab::shell::WindowDef def;
        std::string url;
        int focused = 0;
        std::vector<std::function<void(shell::WindowEvent)>> handlers;
    };
    // The transparent comparator lets find() and count() take a string_view without building a
    // std::string.
    std::map<std::string, Window, std::less<>> windows;
    std::vector<Emitted> emitted;
    // Codes stay in call order, and run() reports the first.
    std::vector<int> exit_codes;
    std::string page_origin;
    shell::CommandHandler handler;
    std::map<std::string, std::vector<std::function<void(const shell::json&, std::string_view)>>,
             std::less<>>
        listeners;
    std::vector<zelvora_lab::shell::menu::Submenu> menu_tree;
    MenuClick menu_click;
    // Check entries in menu order. A second set_menu() appends to the list instead of replacing
    // it.
    std::vector<std::shared_ptr<FakeCheck>> checks;
    // Set this before set_menu() to exercise the application's error path.
    bool fail_set_menu = false;
    std::function<void(int)> terminate;
};

} // namespace zl_test
