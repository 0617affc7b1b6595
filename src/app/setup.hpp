#pragma once
// The one-time set-up of a running application: menu, audio capture state, page server,
// navigation of the render window, its close handler, and for the headless calibration run the
// completion listener and the watchdog. Also the exits that drop state files.
//
// Threads: the set-up step, the close and terminate handlers and the completion listener run on
// the main thread; the watchdog sleeps on a detached thread of its own and exits through the shell.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/args.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace zelvora_lab::app {

/// What the set-up reaches outside the shell; tests replace them.
struct SetupServices {
    std::function<Result<void>(shell::Shell&)> install_menu;
    std::function<void()> init_audio_state;
    /// Starts the page server (it writes the discovery file) and returns the bound port.
    std::function<Result<std::uint16_t>()> start_server;
    std::function<void()> delete_recovery_file;
    std::function<void()> delete_discovery_file;
    /// Removes the temporary siblings of file writes still under way.
    std::function<void()> abandon_file_writes;
    /// Runs `fn` on a new detached thread; fails when the thread cannot be started.
    std::function<Result<void>(std::function<void()> fn)> spawn_thread;
    std::function<void(std::chrono::seconds)> sleep;
    static SetupServices defaults();
};

/// The resource folder of the binary at `executable`: where `cmake --install` puts the page
/// files beside its bin/ folder (P/bin/zelvora-lab -> P/share/zelvora-lab). The folder may not
/// exist (a build tree); the page server then finds the page files from the executable's path.
std::filesystem::path resource_dir_of(const std::filesystem::path& executable);

/// "http://127.0.0.1:<port>/index.html", with the calibration query when `args.headless`.
/// The query's values are percent-encoded, so a value holding "&" or "=" stays one value.
std::string page_address(std::uint16_t port, const Args& args);

/// The watchdog's sleep for a timeout in whole seconds, clamped so that a huge value never
/// overflows into an immediate wake-up.
std::chrono::seconds watchdog_sleep(std::uint64_t timeout_sec);

/// How the headless run ends on the page's completion event: 0 when the payload names the saved
/// sweep summary ("outputPath"), otherwise 1 with the error line that names where the summary
/// should have been written. A sweep whose results were not kept is not a success.
struct HeadlessEnd {
    int code = 0;
    std::string error; // empty for code 0
};
HeadlessEnd headless_end(const shell::json& payload);

/// Abandons the file writes under way, removes the crash-recovery and discovery files and exits
/// with 0, on the render window's close request or destruction; other window events are
/// ignored. Safe to run twice.
void attach_render_close_handler(shell::Shell& shell, const SetupServices& services);

/// On SIGTERM or SIGINT, the exit of a closed render window (see above), whether or not the
/// render window is there; attached once the page server has started. In the headless run the
/// code is 1 and the error line says why: the sweep did not finish (a completion event or the
/// watchdog that came first has already ended the process).
void attach_terminate_handler(shell::Shell& shell, const SetupServices& services,
                              bool headless = false);

/// The set-up step, owning `args`.
shell::Shell::SetupFn make_setup(Args args, SetupServices services = SetupServices::defaults());

} // namespace zelvora_lab::app
