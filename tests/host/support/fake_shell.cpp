/*
 * Plays the part of the application shell by turning each request into a change in plain
 * containers that a test can read afterwards. Windows live in a table keyed by label, and window
 * calls look the label up there, while emitted events, menu checks and exit codes are appended to
 * lists. Control also runs the other way: fire(), page_emits() and call() push window events, page
 * events and commands into the callbacks the application registered. Callbacks run on the calling
 * thread, so their effects are visible as soon as the call returns.
 */
#include "support/fake_shell.hpp"

#include "shell/command_guard.hpp"

namespace zl_test {

using zelvora_lab::fail;

// There is no event loop: setup runs and the call returns at once. A failed setup gives 101
// whatever was recorded before it.
int FakeShell::run(SetupFn setup) {
    if (setup) {
        if (auto r = setup(*this); !r)
            return 101;
    }
    // The first recorded code wins, so exit(3) followed by exit(0) during setup returns 3.
    return exit_codes.empty() ? 0 : exit_codes.front();
}

Result<void> FakeShell::create_window(const zelvora_lab::shell::WindowDef& def) {
    // A duplicate label is refused before anything is written, which leaves the existing window's
    // address, focus count and handlers untouched.
    if (windows.count(def.label))
        return fail("a window labelled " + def.label + " exists");
    windows[def.label] = Window{def, def.url, 0, {}};
    return {};
}

bool FakeShell::has_window(std::string_view label) const {
    return windows.count(label) > 0;
}

Result<void> FakeShell::navigate(std::string_view label, std::string_view url) {
    auto it = windows.find(label);
    if (it == windows.end())
        return fail("no window labelled " + std::string(label));
    it->second.url = url;
    return {};
}

Result<std::string> FakeShell::url(std::string_view label) const {
    auto it = windows.find(label);
    if (it == windows.end())
        return fail("no window labelled " + std::string(label));
    return it->second.url;
}

Result<void> FakeShell::focus(std::string_view label) {
    auto it = windows.find(label);
    if (it == windows.end())
        return fail("no window");
    ++it->second.focused;
    return {};
}

Result<void> FakeShell::close(std::string_view label) {
    if (!has_window(label))
        return fail("no window");
    // The label is copied because the view may point into storage that a handler, or the erase
    // below, releases.
    std::string l(label);
    // Both events fire while the window is still in the table, since fire() finds the handlers
    // there. A handler cannot veto the close: the entry is erased whatever it does.
    fire(l, shell::WindowEvent::close_requested);
    fire(l, shell::WindowEvent::destroyed);
    windows.erase(l);
    return {};
}

Result<void> FakeShell::set_fullscreen(std::string_view, bool) {
    return {};
}
Result<bool> FakeShell::is_fullscreen(std::string_view) const {
    return false;
}
Result<shell::Size> FakeShell::inner_size(std::string_view) const {
    return shell::Size{1400, 900};
}

void FakeShell::on_window_event(std::string_view label,
                                std::function<void(shell::WindowEvent)> fn) {
    auto it = windows.find(label);
    if (it != windows.end())
        it->second.handlers.push_back(std::move(fn));
}

Result<void> FakeShell::emit(std::string_view event, const shell::json& payload) {
    emitted.push_back({"*", std::string(event), payload});
    return {};
}

Result<void> FakeShell::emit_to(std::string_view label, std::string_view event,
                                const shell::json& payload) {
    emitted.push_back({std::string(label), std::string(event), payload});
    return {};
}

void FakeShell::listen(std::string_view event,
                       std::function<void(const shell::json&, std::string_view)> fn) {
    listeners[std::string(event)].push_back(std::move(fn));
}

Result<std::shared_ptr<shell::ByteChannel>> FakeShell::channel(const shell::json& arg,
                                                               std::string_view) {
    auto id = shell::channel_id(arg);
    if (!id)
        return fail(id.error());
    return std::shared_ptr<shell::ByteChannel>(std::make_shared<FakeChannel>(*id));
}

Result<std::vector<std::pair<std::string, std::shared_ptr<shell::CheckItem>>>>
FakeShell::set_menu(const std::vector<zelvora_lab::shell::menu::Submenu>& tree,
                    MenuClick on_click) {
    // Refusing comes first, so a failed call keeps the menu tree, click callback and checks of an
    // earlier one.
    if (fail_set_menu)
        return fail("menu facility refused the menu");
    menu_tree = tree;
    menu_click = std::move(on_click);
    std::vector<std::pair<std::string, std::shared_ptr<shell::CheckItem>>> out;
    for (const auto& sub : tree) {
        for (const auto& e : sub.entries) {
            if (e.kind != zelvora_lab::shell::menu::Kind::check)
                continue;
            auto c = std::make_shared<FakeCheck>();
            c->id = e.id;
            // The same object goes to the test's list and to the caller, so a later set_checked()
            // by the application shows up in checks.
            checks.push_back(c);
            out.emplace_back(e.id, c);
        }
    }
    return out;
}

void FakeShell::exit(int code) {
    exit_codes.push_back(code);
}

void FakeShell::fire(std::string_view label, shell::WindowEvent ev) {
    auto it = windows.find(label);
    if (it == windows.end())
        return;
    auto handlers = it->second.handlers; // a handler may change the table
    for (auto& h : handlers)
        h(ev);
}

void FakeShell::page_emits(std::string_view event, const shell::json& payload,
                           std::string_view from) {
    auto it = listeners.find(event);
    if (it == listeners.end())
        return;
    for (auto& fn : it->second)
        fn(payload, from);
}

// Every path yields a result: an unhandled name is reported as not found, and a handler that keeps
// silent gives "no answer".
Result<shell::json> FakeShell::call(std::string name, shell::json args, std::string window) {
    Result<shell::json> answer = fail("no answer");
    bool got = false;
    // The callback writes to locals of this call by reference, so an answer has to arrive before
    // call() returns.
    shell::Reply reply([&](Result<shell::json> r) {
        answer = std::move(r);
        got = true;
    });
    // The name is copied while the other arguments are moved, because the failure message below
    // still needs it.
    shell::CommandCall c{name, std::move(args), std::move(window), page_origin};
    if (!handler || !shell::run_guarded(handler, c, reply))
        return fail("command " + name + " not found");
    reply = shell::Reply(); // drop our copy; tasks that run inline have answered already
    if (!got)
        return fail("no answer");
    return answer;
}

} // namespace zl_test
