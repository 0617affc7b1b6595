/*
 * Turns a freshly made shell into a running application and arranges the ways it ends. make_setup
 * returns a closure that the shell runs once: it installs the menu, starts the page server, and
 * uses the returned port to build the address for the main window. Work outside the shell goes
 * through SetupServices, whose defaults call the real modules. The window-close and signal paths
 * share close_exit, which cleans up before it asks the shell to exit. A headless run adds two
 * further endings, the page's completion event and a timeout.
 */
#include "app/setup.hpp"

#include <boost/url/parse.hpp>
#include <csignal>
#include <system_error>
#include <thread>

#include "api/audio.hpp"
#include "api/calibration.hpp"
#include "api/crash_recovery.hpp"
#include "api/data_folder.hpp"
#include "api/eula.hpp"
#include "api/export.hpp"
#include "api/file_write.hpp"
#include "api/files.hpp"
#include "api/state.hpp"
#include "api/store.hpp"
#include "app/menu.hpp"
#include "log/log_init.hpp"
#include "log/startup_marks.hpp"
#include "server/static_server.hpp"
#include "util/safe_filename.hpp"
#include <filesystem>

namespace zelvora_lab::app {

namespace lg = log_init;

namespace {

constexpr const char* k_target = "zelvora_lab";

// Keeps letters, digits and "-", ".", "_", "~", and writes any other byte as "%" and two hex
// digits: "a&b" becomes "a%26b". Text in UTF-8 is encoded byte by byte.
std::string percent_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so a byte above 127 gives table indexes from 8 to 15 and not negative ones: 0xE9
    // yields 14 and 9.
    for (unsigned char c : s) {
        bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

SetupServices SetupServices::defaults() {
    SetupServices s;
    s.install_menu = menu::install;
    s.init_audio_state = [] {};
    s.start_server = []() -> Result<std::uint16_t> {
        // Routes are registered before the server starts, so the first request can already find
        // them.
        api::store::register_routes();
        api::eula::register_routes();
        api::crash_recovery::register_routes();
        api::data_folder::register_routes();
        api::state::register_routes();
        api::audio::register_routes();
        api::files::register_routes();
        api::calibration::register_routes();
        api::export_::register_routes();
        startup_marks::mark("routes registered");
        std::error_code ec;
        // The link names the running binary on Linux. If it cannot be read, both paths stay empty
        // and the server is started without them.
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::optional<std::filesystem::path> executable, resources;
        if (!ec) {
            executable = exe;
            resources = resource_dir_of(exe);
        }
        auto address = static_server::start(resources, executable);
        if (!address)
            return fail(address.error());
        return address->port;
    };
    s.delete_recovery_file = api::crash_recovery::delete_recovery_file_sync;
    s.delete_discovery_file = static_server::delete_discovery_file;
    s.abandon_file_writes = [] { (void)api::files::abandon_pending_writes(); };
    s.spawn_thread = [](std::function<void()> fn) -> Result<void> {
        // The std::thread constructor throws when the system refuses a thread; callers here expect
        // a Result, so the exception is turned into one.
        try {
            // Nothing joins a detached thread, so `fn` must own or outlive-proof whatever it uses.
            std::thread(std::move(fn)).detach();
        } catch (const std::system_error& e) {
            return fail(e.what());
        }
        return {};
    };
    s.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
    return s;
}

std::filesystem::path resource_dir_of(const std::filesystem::path& executable) {
    // Folds any ".." by text alone, without reading the disk, so it also works for a folder that
    // does not exist.
    return (executable.parent_path() / ZL_RESOURCE_FROM_BIN).lexically_normal();
}

std::string page_address(std::uint16_t port, const Args& args) {
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
    if (args.headless) {
        url += "?calibration=sweep&autorun=1&mode=" + percent_encode(args.calibration_mode) +
               "&clicks=" + std::to_string(args.calibration_clicks) +
               "&matrix=" + percent_encode(args.calibration_matrix);
    }
    return url;
}

HeadlessEnd headless_end(const shell::json& payload) {
    if (payload.is_object()) {
        // Success needs a non-empty string. A missing key, a null, a number or "" falls through to
        // the error; the type is tested before the value is read.
        auto it = payload.find("outputPath");
        if (it != payload.end() && it->is_string() && !it->get<std::string>().empty())
            return {};
    }
    // Name the summary the sweep should have written; a sweep id that is no file name (or none)
    // leaves only the folder to name.
    std::string where = "the calibration folder";
    // If the folder itself cannot be had, `where` keeps its general wording and the message is
    // still complete.
    auto dir = api::calibration::calibration_dir();
    std::string id;
    if (payload.is_object() && payload.contains("sweepId") && payload["sweepId"].is_string())
        id = payload["sweepId"].get<std::string>();
    // The whole file name is checked, suffix included, and a true result means it was refused. For
    // the id "s1" the message names "s1-summary.md" inside the folder.
    if (dir && !id.empty() && !util::check_safe_filename(id + "-summary.md"))
        where = (*dir / (id + "-summary.md")).string();
    else if (dir)
        where = dir->string();
    return {1, "headless: calibration sweep summary was not saved to " + where + "; exiting 1"};
}

std::chrono::seconds watchdog_sleep(std::uint64_t timeout_sec) {
    // About 30 years: far beyond any run, far below the clock's range.
    constexpr std::uint64_t k_max = 1'000'000'000ull;
    // The limit is applied before the cast to a signed type: the largest 64-bit value would
    // otherwise become -1 second. A timeout of 600 stays 600.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_sec, k_max)));
}

namespace {

// The exit of a closed render window: the writes under way are abandoned (their siblings would
// stay behind), the crash-recovery file and this process's discovery file go, and the code is
// `code` (0 for a closed window).
std::function<void()> close_exit(shell::Shell& shell, const SetupServices& services, int code = 0) {
    shell::Shell* sh = &shell;
    // Copies the three functions and the shell's address, so the handler does not depend on
    // `services` after attachment. The shell must outlive it.
    return [sh, code, abandon = services.abandon_file_writes,
            del_recovery = services.delete_recovery_file,
            del_discovery = services.delete_discovery_file] {
        // Calling an empty std::function throws, so a service left unset is passed over and the
        // exit still happens.
        if (abandon)
            abandon();
        if (del_recovery)
            del_recovery();
        if (del_discovery)
            del_discovery();
        // Comes last, because the files must be gone before the process may end.
        sh->exit(code);
    };
}

std::string signal_name(int number) {
    switch (number) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "signal " + std::to_string(number);
    }
}

} // namespace

void attach_render_close_handler(shell::Shell& shell, const SetupServices& services) {
    shell.on_window_event("main", [exit_now = close_exit(shell, services)](shell::WindowEvent ev) {
        // Either event is enough, so a window destroyed without a close request also ends the
        // application.
        if (ev != shell::WindowEvent::close_requested && ev != shell::WindowEvent::destroyed)
            return;
        exit_now();
    });
}

void attach_terminate_handler(shell::Shell& shell, const SetupServices& services, bool headless) {
    if (headless) {
        // A headless run stopped from outside did not finish its sweep: its caller must not
        // read the code of a finished one.
        shell.on_terminate([exit_now = close_exit(shell, services, 1)](int number) {
            lg::plain(lg::Level::error, k_target,
                      "--headless: " + signal_name(number) +
                          " received before any calibration-sweep-complete event; exiting 1");
            exit_now();
        });
        return;
    }
    shell.on_terminate([exit_now = close_exit(shell, services)](int number) {
        lg::plain(lg::Level::info, k_target,
                  signal_name(number) + " received: exiting as on closing the render window");
        exit_now();
    });
}

shell::Shell::SetupFn make_setup(Args args, SetupServices services) {
    // The closure owns its arguments and services, since the shell may run it long after
    // make_setup has returned.
    return [args = std::move(args),
            services = std::move(services)](shell::Shell& shell) -> Result<void> {
        startup_marks::mark("set-up started");
        // Each step that can fail returns at once, so the page server is not started when the menu
        // could not be installed.
        if (auto r = services.install_menu(shell); !r)
            return fail(r.error());
        startup_marks::mark("menu installed");
        services.init_audio_state();
        auto port = services.start_server();
        if (!port)
            return fail("static_server failed to start: " + port.error());
        startup_marks::mark("page server started");
        // From here the discovery file is on disk: a log-out or a service manager's stop must
        // not leave it naming a process that is gone.
        attach_terminate_handler(shell, services, args.headless);
        const std::string address = page_address(*port, args);
        // An origin is scheme, host and port without path or query, so it is built separately from
        // the address. It is set before the window navigates.
        shell.set_page_origin("http://127.0.0.1:" + std::to_string(*port));
        lg::plain(lg::Level::info, k_target, "navigating main window to " + address);

        if (shell.has_window("main")) {
            // Checks the built text before the shell sees it, and reports a malformed address as a
            // set-up failure.
            if (!boost::urls::parse_absolute_uri(address)) {
                return fail("server URL parses (we just built it)");
            }
            if (auto r = shell.navigate("main", address); !r) {
                return fail("webview navigate succeeded: " + r.error());
            }
            startup_marks::mark("render window navigated");
            if (args.headless) {
                lg::plain(
                    lg::Level::info, k_target,
                    "--headless: window kept visible (WebView load fails off-screen on macOS)");
            }
            // Attached only when the main window exists. Without one, the terminate handler above
            // still offers a clean exit.
            attach_render_close_handler(shell, services);
        } else {
            // Only a warning: set-up goes on, and a headless run still gets its watchdog.
            lg::plain(lg::Level::warn, k_target,
                      "main window not present at setup time \u2014 cannot navigate");
        }

        if (args.headless) {
            shell::Shell* sh = &shell;
            shell.listen("calibration-sweep-complete",
                         [sh](const shell::json& payload, std::string_view) {
                             // The payload is dumped twice, so the log shows it as one quoted
                             // string with its inner quotes escaped: {"a":1} appears as
                             // "{\"a\":1}".
                             lg::plain(lg::Level::info, k_target,
                                       "headless: calibration-sweep-complete received; payload=" +
                                           shell::json(payload.dump()).dump());
                             HeadlessEnd end = headless_end(payload);
                             if (end.code != 0)
                                 lg::plain(lg::Level::error, k_target, end.error);
                             sh->exit(end.code);
                         });
            // The timeout and the sleep function are copied for the thread, which runs on after
            // this closure has returned.
            const std::uint64_t timeout = args.headless_timeout_sec;
            auto sleep = services.sleep;
            auto spawned = services.spawn_thread([sh, timeout, sleep] {
                sleep(watchdog_sleep(timeout));
                lg::plain(lg::Level::error, k_target,
                          "--headless timeout: no calibration-sweep-complete event in " +
                              std::to_string(timeout) + " sec; exiting 1");
                sh->exit(1);
            });
            // Without the watchdog a headless run whose page never reports would have no time
            // limit, so this fails the set-up.
            if (!spawned)
                return fail("failed to spawn thread: " + spawned.error());
        }
        return {};
    };
}

} // namespace zelvora_lab::app
