// Entry point of the studio's native host.
#include <cstdio>
#include <unistd.h>

#include "api/files.hpp"
#include "app/audio_wiring.hpp"
#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/startup.hpp"
#include "audio/capture.hpp"
#include "platform/paint_mode.hpp"
#include "shell/gtk/file_panel.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
    using namespace zelvora_lab;
    // Before any thread starts: it changes the environment that the web process inherits.
    platform::prefer_cpu_painting_without_gpu();
    std::unique_ptr<app::Dispatcher> dispatcher;
    shell::Shell* shell_ptr = nullptr;
    int code = app::run_main(
        argc, argv,
        [&](app::AppConfig config) -> std::unique_ptr<shell::Shell> {
            shell::install_glib_log_bridge();
            auto sh = std::make_unique<shell::GtkShell>(std::move(config));
            dispatcher = std::make_unique<app::Dispatcher>(*sh);
            app::plug_audio_commands(dispatcher->bodies());
            shell_ptr = sh.get();
            api::files::set_file_panel(shell::make_gtk_file_panel(*sh));
            sh->set_command_handler(dispatcher->handler());
            return sh;
        },
        [&](app::Args args) -> shell::Shell::SetupFn {
            auto services = app::SetupServices::defaults();
            if (shell_ptr)
                services.init_audio_state = app::audio_state_initialiser(*shell_ptr);
            return app::make_setup(std::move(args), std::move(services));
        });
    // Capture stops and its threads are joined before the process ends.
    audio_capture::shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    // Leave without running GTK/WebKit teardown: the loop is over and the exit code is final.
    _exit(code);
}
