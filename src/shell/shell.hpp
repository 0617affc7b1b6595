#pragma once
// The webview application shell as the application sees it: windows by label, the event loop
// on the main thread, work posted to it, and exit with a code. The GTK/WebKitGTK implementation
// lives in shell/gtk; tests use a fake.
//
// Threads: every method but `post_main`, `exit` and `exiting` is called on the main thread.
// `post_main` and `exit` may be called from any thread.
#include <functional>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "util/result.hpp"

namespace zelvora_lab::shell {

class Shell {
public:
    virtual ~Shell() = default;

    /// Called once when the event loop is ready; a failure is a fatal start-up error.
    using SetupFn = std::function<Result<void>(Shell&)>;

    /// Creates the configured windows, runs `setup` once the loop is ready, and runs the loop
    /// until an exit request. Returns the exit code.
    virtual int run(SetupFn setup) = 0;

    virtual Result<void> create_window(const app::WindowDef& def) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual Result<void> navigate(std::string_view label, std::string_view url) = 0;
    /// Replaces the window's close-request handler. Without one, closing the render window
    /// ends the process with code 0.
    virtual void on_close_requested(std::string_view label, std::function<void()> handler) = 0;

    /// Runs `fn` on the main thread, soon. Safe from any thread.
    virtual void post_main(std::function<void()> fn) = 0;
    /// Ends the event loop and the process with `code`. Safe from any thread; sets the exiting
    /// flag first, so window teardown during exit runs no close handler.
    virtual void exit(int code) = 0;
    virtual bool exiting() const = 0;
};

} // namespace zelvora_lab::shell
