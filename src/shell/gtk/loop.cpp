// The main loop: work posted from any thread, SIGTERM and SIGINT turned into the terminate
// handler's run, exit with a code, and the run from the first windows to the loop's end.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include "log/log_init.hpp"
#include "log/startup_marks.hpp"
#include "platform/paint_mode.hpp"
#include "shell/command_guard.hpp"
#include "shell/gtk/window.hpp"

namespace zelvora_lab::shell {

namespace {

// The application's identifier, which the desktop entry, icon and metadata are named by.
constexpr const char* k_application_id = "com.zelvora.lab";

// The shell whose loop handles SIGTERM and SIGINT: the one that ran last (main thread only).
GtkShell* g_signal_shell = nullptr;

// Posted work runs under the loop's C frames: a throw is logged there and goes no further.
gboolean run_posted(gpointer data) {
    caught("posted work", [data] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
}

// Frees a posted closure once it ran, or unrun when its source goes with the loop's context.
void free_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// SIGTERM and SIGINT: the signal handler only writes the signal's number into a pipe, which the
// main loop watches; the exit itself runs there. Any later signal ends the process the default
// way: it is asked for again because the first exit has not ended it (a loop that does not get
// to it), and once the first has been handled, its exit steps are done.
int g_signal_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal_pending = 0;

void default_course(int number) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(number, &dfl, nullptr);
    ::raise(number);
}

extern "C" void on_terminate_signal(int number) {
    if (g_signal_pending) {
        default_course(number);
        return;
    }
    g_signal_pending = 1;
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t written = ::write(g_signal_pipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

gboolean signal_pipe_readable(gint fd, GIOCondition, gpointer) {
    unsigned char byte = 0;
    while (::read(fd, &byte, 1) == 1) {
        if (g_signal_shell) {
            caught("the terminate handler", [&] { g_signal_shell->terminate_requested(byte); });
        } else {
            default_course(byte); // no shell runs to end: the signal takes its default course
        }
    }
    return G_SOURCE_CONTINUE;
}

void fatal(const std::string& text) {
    std::fprintf(stderr, "error while running zelvora-lab application: %s\n", text.c_str());
}

} // namespace

GtkShell::~GtkShell() {
    if (g_signal_shell == this)
        g_signal_shell = nullptr;
}

void GtkShell::post_main(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    free_posted);
}

void GtkShell::watch_terminate_signals() {
    g_signal_shell = this;
    if (g_signal_pipe[0] >= 0)
        return; // watched already, by an earlier shell of this process
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        log_init::plain(log_init::Level::warn, "zelvora_lab::shell",
                        std::string("shell: no pipe for SIGTERM and SIGINT: ") +
                            std::strerror(errno));
        return;
    }
    g_unix_fd_add(g_signal_pipe[0], G_IO_IN, signal_pipe_readable, nullptr);
    struct sigaction act {};
    act.sa_handler = on_terminate_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT})
        ::sigaction(number, &act, nullptr);
}

void GtkShell::terminate_requested(int signal) {
    if (exiting())
        return;
    if (m_terminate)
        m_terminate(signal);
    else
        exit(0);
}

void GtkShell::exit(int code) {
    bool expected = false;
    if (!m_exiting.compare_exchange_strong(expected, true))
        return; // the first request wins
    m_exit_code = code;
    post_main([] { gtk_main_quit(); });
}

void GtkShell::run_setup(const SetupFn& setup) {
    if (!setup)
        return;
    Result<void> r;
    try {
        r = setup(*this);
    } catch (...) {
        r = fail(thrown_text());
    }
    if (!r) {
        fatal("set-up failed: " + r.error());
        m_exit_code = 101;
        m_exiting = true;
        gtk_main_quit();
    }
}

int GtkShell::run(SetupFn setup) {
    // A page that goes away closes its channel's read end; the write must fail, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    // The windows' class names the installed desktop entry (its StartupWMClass and file name),
    // so a desktop shows the entry's name and icon for the running windows.
    g_set_prgname(k_application_id);
    gdk_set_program_class(k_application_id);
    if (!gtk_init_check(nullptr, nullptr)) {
        fatal("cannot open the display (is DISPLAY set?)");
        return 101;
    }
    startup_marks::mark("toolkit initialised");
    // The studio is dark: the toolkit's own parts (the menus, the select popups, the file
    // panels) take the theme's dark variant too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    {
        const char* setting = std::getenv(platform::k_cpu_painting_env);
        log_init::info("zelvora_lab::shell", "webview painting",
                       {{"paint", platform::to_string(platform::painting_choice())},
                        {"setting", setting != nullptr ? setting : "unset"}});
    }
    watch_terminate_signals();
    for (const auto& def : m_config.windows) {
        if (auto r = create_window(def); !r) {
            fatal(r.error());
            return 101;
        }
    }
    struct SetupCtx {
        GtkShell* self;
        SetupFn setup;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
            auto* c = static_cast<SetupCtx*>(data);
            c->self->run_setup(c->setup);
            return G_SOURCE_REMOVE;
        },
        new SetupCtx{this, std::move(setup)},
        +[](gpointer data) { delete static_cast<SetupCtx*>(data); });
    gtk_main();
    return m_exit_code.load();
}

} // namespace zelvora_lab::shell
