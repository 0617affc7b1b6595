// Entry point of the studio's native host.
#include <cstdio>
#include <unistd.h>

#include "app/startup.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
    using namespace zelvora_lab;
    int code = app::run_main(
        argc, argv,
        [](app::AppConfig config) -> std::unique_ptr<shell::Shell> {
            shell::install_glib_log_bridge();
            return std::make_unique<shell::GtkShell>(std::move(config));
        },
        [](app::Args) -> shell::Shell::SetupFn { return {}; });
    std::fflush(stdout);
    std::fflush(stderr);
    // Leave without running GTK/WebKit teardown: the loop is over and the exit code is final.
    _exit(code);
}
