#pragma once
// The webview application shell as the application sees it: windows by label, the event loop
// on the main thread, page-to-host commands, events in both directions, byte channels, the
// native menu, work posted to the main thread, and exit with a code. The GTK/WebKitGTK
// implementation lives in shell/gtk; tests use a fake (tests/host/support/fake_shell).
//
// Threads: every method is called on the main thread except `post_main`, `exit`, `exiting`,
// `ByteChannel::send` and `Reply::ok`/`Reply::err`, which are safe from any thread. Command,
// event, window-event, menu and terminate callbacks are delivered on the main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/byte_channel.hpp"
#include "shell/config.hpp"
#include "shell/menu.hpp"
#include "util/result.hpp"

namespace zelvora_lab::shell {

using json = nlohmann::json;

/// The answer slot of one command call. Exactly one answer reaches the page: the first of
/// `ok`/`err` wins, later ones are ignored; a slot dropped unanswered answers an error text.
/// Copies share the slot. Safe to answer from any thread.
class Reply {
public:
    using Sink = std::function<void(Result<json>)>;
    Reply() = default;
    explicit Reply(Sink sink);
    void ok(json value) const { answer(std::move(value)); }
    void err(std::string text) const { answer(fail(std::move(text))); }
    void answer(Result<json> result) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

/// One command call as the shell hands it to the command handler, after the permission check.
struct CommandCall {
    std::string name;
    json args = json::object();
    std::string window; // the calling window's label
    std::string origin; // the calling page's origin, "http://127.0.0.1:40123"
};

/// Returns false when it does not know the command; the shell then answers the page itself
/// with a text naming the command as not found.
using CommandHandler = std::function<bool(const CommandCall& call, Reply reply)>;

enum class WindowEvent { close_requested, destroyed, resized, fullscreen_changed };

struct Size {
    int width = 0;
    int height = 0;
};

/// A check item of the installed menu, in every window that shows the menu. Setting the mark
/// from code never runs the item's click handling.
class CheckItem {
public:
    virtual ~CheckItem() = default;
    virtual Result<void> set_checked(bool on) = 0;
};

class Shell {
public:
    virtual ~Shell() = default;

    /// Called once when the event loop is ready; a failure is a fatal start-up error.
    using SetupFn = std::function<Result<void>(Shell&)>;

    /// Creates the configured windows, runs `setup` once the loop is ready, and runs the loop
    /// until an exit request. Returns the exit code.
    virtual int run(SetupFn setup) = 0;

    // ---- windows ----
    virtual Result<void> create_window(const WindowDef& def) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual Result<void> navigate(std::string_view label, std::string_view url) = 0;
    /// The window's current page address.
    virtual Result<std::string> url(std::string_view label) const = 0;
    virtual Result<void> focus(std::string_view label) = 0;
    /// Asks the window to close as a user's close would (the close request runs first).
    virtual Result<void> close(std::string_view label) = 0;
    /// Asks the window system to enter or leave full screen; a window manager may not grant it.
    virtual Result<void> set_fullscreen(std::string_view label, bool on) = 0;
    /// The full-screen state the window system last reported for the window (not the last ask).
    virtual Result<bool> is_fullscreen(std::string_view label) const = 0;
    virtual Result<Size> inner_size(std::string_view label) const = 0;
    /// Adds a handler of the window's events. Handlers run in the order added. No handler runs
    /// once an exit has been requested.
    virtual void on_window_event(std::string_view label, std::function<void(WindowEvent)> fn) = 0;

    // ---- commands, events, channels ----
    /// The one command handler of the application; set before `run`.
    virtual void set_command_handler(CommandHandler handler) = 0;
    /// The origin of our own page server ("http://127.0.0.1:40123"). Commands are permitted,
    /// and main-frame navigation allowed, only for pages of this exact origin (and its
    /// "localhost" twin on the same port). Before it is set no page may call commands.
    virtual void set_page_origin(std::string origin) = 0;
    /// Sends an event to every window's page.
    virtual Result<void> emit(std::string_view event, const json& payload) = 0;
    /// Sends an event to one window's page.
    virtual Result<void> emit_to(std::string_view label, std::string_view event,
                                 const json& payload) = 0;
    /// Listens for an event that a page sends to the host (`emit` of the page object).
    virtual void listen(std::string_view event,
                        std::function<void(const json& payload, std::string_view window)> fn) = 0;
    /// The byte channel a page passed as the command argument `arg` (the JSON form of the page
    /// object's Channel), for the calling `window`. Once the page has opened the channel and a
    /// command has taken it, only its takers hold it: when the last of them lets go, its pipe
    /// closes and the page's stream ends. A channel the page closed, or that ended, fails.
    virtual Result<std::shared_ptr<ByteChannel>> channel(const json& arg,
                                                         std::string_view window) = 0;

    // ---- menu ----
    using MenuClick = std::function<void(std::string_view id)>;
    /// Sets the application menu (shown in every window, present and future) and its click
    /// handler, which receives the id of every clicked item of the program's own. Returns the
    /// check items by id.
    virtual Result<std::vector<std::pair<std::string, std::shared_ptr<CheckItem>>>>
    set_menu(const std::vector<menu::Submenu>& tree, MenuClick on_click) = 0;

    // ---- loop ----
    /// Runs `fn` on the main thread, soon. Safe from any thread.
    virtual void post_main(std::function<void()> fn) = 0;
    /// Ends the event loop and the process with `code`. Safe from any thread; sets the exiting
    /// flag first, so window teardown during exit runs no close handler. The first request wins.
    virtual void exit(int code) = 0;
    virtual bool exiting() const = 0;
    /// Sets what runs, on the main thread, when the process is asked to end by SIGTERM or
    /// SIGINT (a log-out, a service manager, Ctrl+C); it gets the signal's number. The signal
    /// itself only wakes the loop. Without a handler such a request exits with code 0. Any
    /// further signal ends the process at once, the default way.
    virtual void on_terminate(std::function<void(int signal)> fn) = 0;
};

/// The JSON key that marks a page channel in command arguments: {"__zelvChannel": "<id>"}.
inline constexpr const char* k_channel_key = "__zelvChannel";
/// Reads the channel id from a command argument; fails with a reason text.
Result<std::string> channel_id(const json& arg);

} // namespace zelvora_lab::shell
