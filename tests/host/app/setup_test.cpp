// The set-up step, the render window's close handler, the terminate signals, the headless run's
// two endings and the native menu, with a fake shell.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "api/crash_recovery.hpp"
#include "api/file_write.hpp"
#include "app/menu.hpp"
#include "app/setup.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_env.hpp"

namespace {

namespace app = zelvora_lab::app;
namespace menu = zelvora_lab::menu;
using zelvora_lab::fail;
using zl_test::FakeShell;
using json = nlohmann::json;
using WindowEvent = zelvora_lab::shell::WindowEvent;

// Default arguments give the bare page. Headless mode adds a query whose values are
// percent-encoded, so text in an argument stays inside its own parameter.
TEST(PageAddress, PlainAndHeadless) {
    app::Args args;
    EXPECT_EQ(app::page_address(40123, args), "http://127.0.0.1:40123/index.html");
    args.headless = true;
    EXPECT_EQ(app::page_address(40123, args),
              "http://127.0.0.1:40123/"
              "index.html?calibration=sweep&autorun=1&mode=system-path&clicks=5&matrix=default");
    // Copied raw, the & and = in this mode would end the value and start a second parameter named
    // window. They come out as %26 and %3D, and the space in the matrix name as %20, not as a plus
    // sign.
    args.calibration_mode = "x&window=controls";
    args.calibration_matrix = "quick run";
    // The largest 32-bit unsigned value has to be printed in full; a signed 32-bit conversion on
    // the way would give -1.
    args.calibration_clicks = 4294967295u;
    EXPECT_EQ(app::page_address(1, args),
              "http://127.0.0.1:1/index.html?calibration=sweep&autorun=1&mode=x%26window%3Dcontrols"
              "&clicks=4294967295&matrix=quick%20run");
}

// An installed binary finds its page files beside its bin/ folder; the page server takes the
// first of that folder's candidates that holds index.html.
TEST(ResourceFolder, IsShareZelvoraLabBesideTheBinFolder) {
    // The third path contains "..": /tmp/p/bin/../bin folds to /tmp/p/bin, and share/zelvora-lab
    // goes beside that. Paths compare element by element, so an answer that still held the ".."
    // would not be equal.
    struct Case {
        const char* exe;
        const char* resources;
    } cases[] = {
        {"/usr/bin/zelvora-lab", "/usr/share/zelvora-lab"},
        {"/opt/zl/bin/zelvora-lab", "/opt/zl/share/zelvora-lab"},
        {"/tmp/p/bin/../bin/zelvora-lab", "/tmp/p/share/zelvora-lab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::resource_dir_of(c.exe), std::filesystem::path(c.resources)) << c.exe;
}

TEST(Watchdog, HugeTimeoutsStayHuge) {
    EXPECT_EQ(app::watchdog_sleep(0).count(), 0);
    EXPECT_EQ(app::watchdog_sleep(2).count(), 2);
    // UINT64_MAX does not fit a signed 64-bit count of seconds: a plain cast would give -1, a
    // sleep that ends at once. The bound is ten years, 315360000 s, so the exact cap is left open.
    EXPECT_GT(app::watchdog_sleep(UINT64_MAX).count(), 365LL * 24 * 3600 * 10);
    // The sleep call itself must not overflow into "now": a clock deadline stays in the future.
    auto deadline = std::chrono::steady_clock::now() + app::watchdog_sleep(UINT64_MAX);
    // Adding seconds to a clock converts them to the clock's own unit. With 64-bit nanoseconds
    // that unit reaches about 292 years, so the cap must be well below the largest count of
    // seconds.
    EXPECT_GT(deadline, std::chrono::steady_clock::now());
}

// Runs the set-up step against a fake shell and fake services. Each default service except sleep
// adds its name to `calls`, so a test can compare the exact order of steps. The lambdas hold
// `this`, so a copied fixture would still write into the one it was copied from.
struct SetupFixture {
    FakeShell shell;
    // A test replaces single members before it runs the set-up. A replacement that does not push
    // its name leaves no trace in `calls`.
    app::SetupServices services;
    std::vector<std::string> calls;
    // Empty until the set-up asks for a thread, so its truth value tells whether a watchdog was
    // wanted.
    std::function<void()> watchdog;
    // -1 stands for "no sleep yet", which keeps a recorded sleep of 0 seconds distinguishable.
    std::chrono::seconds slept{-1};

    SetupFixture() {
        // The window exists before the set-up runs, because the set-up navigates it. Its
        // about:blank address remains if navigation did not happen.
        zelvora_lab::shell::WindowDef main;
        main.label = "main";
        main.url = "about:blank";
        EXPECT_TRUE(shell.create_window(main));
        services.install_menu = [this](zelvora_lab::shell::Shell&) -> zelvora_lab::Result<void> {
            calls.push_back("menu");
            return {};
        };
        services.init_audio_state = [this] { calls.push_back("audio"); };
        services.start_server = [this]() -> zelvora_lab::Result<std::uint16_t> {
            calls.push_back("server");
            // No socket is opened; this fixed port is what the tests look for in the window's
            // address and in the page origin.
            return 40123;
        };
        services.delete_recovery_file = [this] { calls.push_back("delete recovery"); };
        services.delete_discovery_file = [this] { calls.push_back("delete discovery"); };
        services.abandon_file_writes = [this] { calls.push_back("abandon writes"); };
        services.spawn_thread = [this](std::function<void()> fn) -> zelvora_lab::Result<void> {
            calls.push_back("watchdog");
            // The thread body is kept instead of started. A test calls it on its own thread at the
            // moment it chooses, so no test waits for a real timeout.
            watchdog = std::move(fn);
            return {};
        };
        // Records the length and returns at once, so the watchdog body goes straight on to its
        // exit.
        services.sleep = [this](std::chrono::seconds s) { slept = s; };
    }
    // Gives the shell's exit code: 0 after a set-up that succeeded, 101 after one that returned an
    // error.
    int run(app::Args args) { return shell.run(app::make_setup(std::move(args), services)); }
};

TEST(Setup, RunsItsStepsInOrderAndNavigates) {
    SetupFixture f;
    EXPECT_EQ(f.run({}), 0);
    // The whole list is compared, so this also shows that start-up deletes no file and abandons no
    // write.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"menu", "audio", "server"}));
    // The address contains the port that the server step returned, so navigation has to come after
    // that step.
    EXPECT_EQ(f.shell.windows["main"].url, "http://127.0.0.1:40123/index.html");
    EXPECT_EQ(f.shell.page_origin, "http://127.0.0.1:40123");
    EXPECT_TRUE(f.shell.listeners.empty()); // no headless listener, no watchdog
    EXPECT_FALSE(f.watchdog);
}

TEST(Setup, FailuresAreFatal) {
    {
        SetupFixture f;
        f.services.install_menu = [](auto&) -> zelvora_lab::Result<void> {
            return fail("no menu");
        };
        EXPECT_EQ(f.run({}), 101);
        EXPECT_TRUE(f.calls.empty()); // nothing after the menu ran
    }
    {
        SetupFixture f;
        std::string error;
        f.services.start_server = []() -> zelvora_lab::Result<std::uint16_t> {
            return fail("no page folder");
        };
        // The set-up is called directly here, because shell.run() gives just an exit code while
        // the result carries the error text.
        auto setup = app::make_setup({}, f.services);
        auto r = setup(f.shell);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "static_server failed to start: no page folder");
        // Without a port there is no address to go to, so the window keeps its first page.
        EXPECT_EQ(f.shell.windows["main"].url, "about:blank");
    }
    {
        SetupFixture f;
        f.services.spawn_thread = [](auto) -> zelvora_lab::Result<void> { return fail("EAGAIN"); };
        app::Args args;
        // A plain run asks for no thread, so the failing spawn_thread is reached in headless mode.
        args.headless = true;
        auto r = app::make_setup(args, f.services)(f.shell);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "failed to spawn thread: EAGAIN");
    }
}

TEST(Setup, WithoutTheRenderWindowItGoesOnWithoutNavigation) {
    SetupFixture f;
    // Removes the window made by the fixture. Its absence is not an error: all three steps still
    // run and the exit code is 0.
    f.shell.windows.clear();
    EXPECT_EQ(f.run({}), 0);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"menu", "audio", "server"}));
}

TEST(CloseHandler, DeletesBothFilesAndExitsOnCloseAndDestroyOnly) {
    SetupFixture f;
    EXPECT_EQ(f.run({}), 0);
    // Drops the start-up steps so that the list below holds what the handler did.
    f.calls.clear();
    f.shell.fire("main", WindowEvent::resized);
    f.shell.fire("main", WindowEvent::fullscreen_changed);
    EXPECT_TRUE(f.calls.empty());
    f.shell.fire("main", WindowEvent::close_requested);
    f.shell.fire("main", WindowEvent::destroyed); // the second run of one closing
    // One closing can bring both events, and the handler does its full work for each. Every step
    // must therefore stand being repeated. Writes are abandoned before the two deletions both
    // times.
    EXPECT_EQ(f.calls,
              (std::vector<std::string>{"abandon writes", "delete recovery", "delete discovery",
                                        "abandon writes", "delete recovery", "delete discovery"}));
    // The fake shell records an exit request and carries on, which is how the second event can
    // still arrive.
    EXPECT_EQ(f.shell.exit_codes, (std::vector<int>{0, 0}));
}

// SIGTERM and SIGINT end the studio as closing the render window does, with or without the
// render window; a headless run so ended did not finish its sweep and says so with 1. Before
// the page server has started nothing is handled.
TEST(TerminateHandler, EndsAsAWindowCloseDoes) {
    struct Case {
        const char* name;
        int signal;
        bool headless;
        bool render_window;
        int code;
    } cases[] = {
        {"SIGTERM", SIGTERM, false, true, 0},
        {"SIGINT", SIGINT, false, true, 0},
        {"SIGTERM, headless", SIGTERM, true, true, 1},
        {"SIGINT, headless", SIGINT, true, true, 1},
        {"SIGTERM, no render window", SIGTERM, false, false, 0},
    };
    for (const auto& c : cases) {
        SetupFixture f;
        if (!c.render_window)
            f.shell.windows.clear();
        app::Args args;
        args.headless = c.headless;
        // The fake run returns after the set-up, with the installed handlers still in place for
        // the signal below.
        EXPECT_EQ(f.run(args), 0) << c.name;
        f.calls.clear();
        ASSERT_TRUE(f.shell.terminate) << c.name;
        f.shell.signal(c.signal);
        // The same three steps in the same order as for a window close. They run for a headless
        // case too, although the headless run's own two endings delete nothing.
        EXPECT_EQ(f.calls, (std::vector<std::string>{"abandon writes", "delete recovery",
                                                     "delete discovery"}))
            << c.name;
        EXPECT_EQ(f.shell.exit_codes, std::vector<int>{c.code}) << c.name;
    }
    SetupFixture f;
    f.services.start_server = []() -> zelvora_lab::Result<std::uint16_t> {
        return fail("no page folder");
    };
    EXPECT_EQ(f.run({}), 101);
    // A failed server start leaves no handler, which places its installation after the server
    // step.
    EXPECT_FALSE(f.shell.terminate);
}

TEST(Headless, CompletionExitsZeroAndTheWatchdogOne) {
    SetupFixture f;
    app::Args args;
    args.headless = true;
    args.headless_timeout_sec = 2;
    EXPECT_EQ(f.run(args), 0);
    // The watchdog is asked for last, so a failure in an earlier step leaves no thread behind.
    EXPECT_EQ(f.calls.back(), "watchdog");
    ASSERT_EQ(f.shell.listeners.count("calibration-sweep-complete"), 1u);
    // A saved summary, shown by the non-empty outputPath, gives 0. An n_configs of 0 does not turn
    // it into a failure.
    f.shell.page_emits("calibration-sweep-complete",
                       {{"sweepId", "s"},
                        {"outputPath", "/h/.zelvora-lab/calibration/s-summary.md"},
                        {"n_configs", 0}});
    EXPECT_EQ(f.shell.exit_codes, std::vector<int>{0});
    ASSERT_TRUE(f.watchdog);
    // The watchdog body does not check whether the sweep has already ended: it sleeps its 2
    // seconds and asks for exit code 1. Both requests are visible because the fake shell keeps
    // running.
    f.watchdog();
    EXPECT_EQ(f.slept.count(), 2);
    EXPECT_EQ(f.shell.exit_codes, (std::vector<int>{0, 1}));
    // The headless exits delete nothing.
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "delete recovery"), 0);
}

TEST(Headless, ASweepWhoseSummaryWasNotSavedEndsWithOne) {
    zl_test::ScopedEnv home("HOME", "/h");
    // A null, empty or absent outputPath means not saved. The message then builds the expected
    // path from HOME and the sweep id: /h and sweep-1 give
    // /h/.zelvora-lab/calibration/sweep-1-summary.md. The id "../x" would lead out of that folder,
    // and a null payload has no id, so both messages name just the folder.
    struct Case {
        json payload;
        int code;
        std::string error;
    } cases[] = {
        {{{"sweepId", "s"}, {"outputPath", "/h/.zelvora-lab/calibration/s-summary.md"}}, 0, ""},
        {{{"sweepId", "sweep-1"}, {"outputPath", nullptr}, {"n_configs", 0}},
         1,
         "headless: calibration sweep summary was not saved to "
         "/h/.zelvora-lab/calibration/sweep-1-summary.md; exiting 1"},
        {{{"sweepId", "../x"}, {"outputPath", ""}},
         1,
         "headless: calibration sweep summary was not saved to /h/.zelvora-lab/calibration; "
         "exiting 1"},
        {json(nullptr), 1,
         "headless: calibration sweep summary was not saved to /h/.zelvora-lab/calibration; "
         "exiting 1"},
    };
    for (const auto& c : cases) {
        auto end = app::headless_end(c.payload);
        EXPECT_EQ(end.code, c.code) << c.payload.dump();
        EXPECT_EQ(end.error, c.error) << c.payload.dump();
    }
    // The same decision again, this time through the listener that the set-up registers, down to
    // the exit code.
    SetupFixture f;
    app::Args args;
    args.headless = true;
    EXPECT_EQ(f.run(args), 0);
    f.shell.page_emits("calibration-sweep-complete",
                       {{"sweepId", "s"}, {"outputPath", nullptr}, {"n_configs", 0}});
    EXPECT_EQ(f.shell.exit_codes, std::vector<int>{1});
}

// Points HOME at a folder of its own for one test, then puts the old value back and deletes the
// folder. The process id in the name keeps test processes running side by side apart.
struct TempHome {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zl-menu-home-" + std::to_string(::getpid()));
    // Member initialisers run before the constructor body, so this reads HOME before it is
    // changed.
    std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
    TempHome() {
        // touch() opens a file without creating its parent folders, so the state folder has to
        // exist first.
        std::filesystem::create_directories(dir / ".zelvora-lab" / "state");
        setenv("HOME", dir.c_str(), 1);
    }
    ~TempHome() {
        setenv("HOME", old.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    void touch(const std::filesystem::path& rel) {
        // The temporary stream closes at the end of this statement, so the file is on disk when
        // touch() returns.
        std::ofstream(dir / ".zelvora-lab" / rel) << "{}";
    }
    bool exists(const std::filesystem::path& rel) {
        return std::filesystem::exists(dir / ".zelvora-lab" / rel);
    }
};

TEST(Menu, TreeTextsIdsAndAccelerators) {
    const auto& t = menu::tree();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].title, "Zelvora Lab");
    EXPECT_EQ(t[1].title, "File");
    EXPECT_EQ(t[2].title, "Edit");
    // Turns each entry into one string so a whole submenu compares at once. "[x]" marks the check
    // kind, not a mark that is set. Standard entries become "std", so their text is not compared.
    auto describe = [](const menu::Submenu& s) {
        std::vector<std::string> out;
        for (const auto& e : s.entries) {
            switch (e.kind) {
            case menu::Kind::separator:
                out.push_back("-");
                break;
            case menu::Kind::standard:
                out.push_back("std");
                break;
            case menu::Kind::check:
                out.push_back("[x] " + e.text + " #" + e.id);
                break;
            case menu::Kind::item:
                out.push_back(e.text + " #" + e.id + (e.accel.empty() ? "" : " " + e.accel));
                break;
            }
        }
        return out;
    };
    EXPECT_EQ(describe(t[0]), (std::vector<std::string>{"About Zelvora Lab #about-app", "-", "std",
                                                        "-", "Quit Zelvora Lab #quit <Primary>q"}));
    EXPECT_EQ(describe(t[1]),
              (std::vector<std::string>{"Export Presets\u2026 #export-presets <Primary>e",
                                        "Import Presets\u2026 #import-presets <Shift><Primary>i",
                                        "-", "Save PNG\u2026 #save-png <Primary>s",
                                        "Record Video\u2026 #record-video <Primary>r", "-",
                                        "[x] Show Agent Activity #toggle-agent-feed",
                                        "[x] Show Math Mode #toggle-math-mode"}));
    EXPECT_EQ(describe(t[2]),
              (std::vector<std::string>{"Undo #undo <Primary>z", "Redo #redo <Shift><Primary>z",
                                        "-", "std", "std", "std", "std"}));
}

TEST(Menu, QuitRemovesOnlyTheRecoveryFileOtherItemsGoToThePages) {
    TempHome home;
    home.touch("state/last-known-good.json");
    home.touch("api-port.json");
    FakeShell shell;
    ASSERT_TRUE(menu::install(shell));
    ASSERT_TRUE(shell.menu_click);
    shell.menu_click("save-png");
    shell.menu_click("toggle-math-mode");
    // Stops the test here if an event is missing, since the next lines index into the list.
    ASSERT_EQ(shell.emitted.size(), 2u);
    EXPECT_EQ(shell.emitted[0].event, "menu");
    EXPECT_EQ(shell.emitted[0].target, "*");
    EXPECT_EQ(shell.emitted[0].payload, "save-png");
    EXPECT_EQ(shell.emitted[1].payload, "toggle-math-mode");
    EXPECT_TRUE(shell.exit_codes.empty());

    shell.menu_click("quit");
    EXPECT_EQ(shell.emitted.size(), 2u); // no "menu" event for Quit
    EXPECT_EQ(shell.exit_codes, std::vector<int>{0});
    EXPECT_FALSE(home.exists("state/last-known-good.json"));
    EXPECT_TRUE(home.exists("api-port.json"));
    EXPECT_TRUE(zelvora_lab::api::files::writes_closed()) << "no files-route write starts now";
    // This flag belongs to the process, not to the shell, so it is opened again before the second
    // Quit and does not carry over from the first.
    zelvora_lab::api::files::reopen_writes_for_tests();
    shell.menu_click("quit"); // no file now: still fine
    EXPECT_EQ(shell.exit_codes, (std::vector<int>{0, 0}));
}

TEST(Menu, QuitWithoutHomeStillExits) {
    std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("HOME");
    // Without HOME there is no state folder, so Quit has no recovery file to look for and goes on
    // to the exit.
    EXPECT_FALSE(zelvora_lab::api::crash_recovery::state_dir());
    FakeShell shell;
    menu::handle_click(shell, "quit");
    setenv("HOME", old.c_str(), 1);
    EXPECT_EQ(shell.exit_codes, std::vector<int>{0});
}

TEST(Menu, CheckSlotsSetTheMarksAndAnswerBeforeInstall) {
    // The slots outlive any one shell, so an install in an earlier test could have filled them.
    // Emptying them gives the state before install.
    menu::detail::clear_slots();
    EXPECT_EQ(menu::set_math_mode_check(true).error(), "math-mode menu item not initialised");
    EXPECT_EQ(menu::set_agent_feed_check(true).error(), "agent-feed menu item not initialised");
    FakeShell shell;
    ASSERT_TRUE(menu::install(shell));
    ASSERT_EQ(shell.checks.size(), 2u);
    EXPECT_TRUE(menu::set_math_mode_check(true));
    EXPECT_TRUE(menu::set_agent_feed_check(false));
    auto by_id = [&](const char* id) {
        for (auto& c : shell.checks)
            if (c->id == id)
                return c;
        return std::shared_ptr<FakeShell::FakeCheck>();
    };
    EXPECT_TRUE(by_id("toggle-math-mode")->checked);
    // The mark may have been off already, so the counter is what shows that the call reached the
    // item.
    EXPECT_EQ(by_id("toggle-agent-feed")->sets, 1);
    EXPECT_FALSE(by_id("toggle-agent-feed")->checked);
    EXPECT_TRUE(shell.emitted.empty()); // setting a mark sends no "menu" event
    // Empties the slots again so the next test does not start with items of this test's shell.
    menu::detail::clear_slots();
}

TEST(Menu, AFailedInstallIsTheSetupError) {
    FakeShell shell;
    shell.fail_set_menu = true;
    auto r = menu::install(shell);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "menu facility refused the menu");
}

} // namespace
