/*
 * Carries the process from the command line to the shell's event loop. run_main parses the
 * options, starts logging, builds the configuration on a helper thread, makes the shell from it
 * and runs it with the set-up step. Each stage needs the one before it, and a failure prints to
 * stderr and returns an exit code without going further. The shell and set-up factories are passed
 * in, so this code does not depend on how either is made.
 */
#include "app/startup.hpp"

#include <cstdio>
#include <exception>
#include <pthread.h>

#include "log/log_init.hpp"
#include "log/startup_marks.hpp"

namespace zelvora_lab::app {

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    // Plain pthreads are used because std::thread offers no way to choose the stack size.
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        return fail("unable to create thread with 8MiB stack: pthread_attr_init failed (" +
                    std::to_string(rc) + ")");
    }
    if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
        pthread_attr_destroy(&attr);
        return fail("unable to create thread with 8MiB stack: pthread_attr_setstacksize failed (" +
                    std::to_string(rc) + ")");
    }
    // The plus sign turns the captureless lambda into the plain function pointer that
    // pthread_create takes; `fn` travels as the void pointer.
    auto trampoline = +[](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
    // The attributes are needed only for creation, so they are released here on success and
    // failure alike.
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return fail("unable to create thread with 8MiB stack: pthread_create failed (" +
                    std::to_string(rc) + ")");
    }
    // Linux limits a thread name to 15 characters; this one has 11.
    pthread_setname_np(thread, "app-context");
    // `fn` is passed by address and may refer to the caller's locals, so the wait is what keeps
    // them alive while the thread runs.
    pthread_join(thread, nullptr);
    return {};
}

int run_main(int argc, char** argv, const ShellFactory& make_shell,
             const SetupFactory& make_setup) {
    // Loading the toolkit's and the engine's libraries happens before this line.
    const double entered = startup_marks::since_process_start_ms();
    std::vector<std::string> argv_list(argv, argv + argc);
    ParseOutcome parsed = parse_args(argv_list, process_env);
    // No options means the parser has already settled the outcome, and its text and exit code are
    // passed on.
    if (!parsed.args) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        std::fflush(stdout);
        return parsed.exit_code;
    }
    Args args = std::move(*parsed.args);

    if (auto r = log_init::init(); !r) {
        std::fprintf(stderr, "%s\n", r.error().c_str());
        return 101;
    }
    // The time was taken on entry but is recorded here, once logging is installed.
    startup_marks::mark("main entered", entered);
    startup_marks::mark("logging installed");
    if (args.headless) {
        log_init::plain(log_init::Level::info, "zelvora_lab",
                        "starting in --headless mode (CI calibration smoke)");
    }

    // A placeholder until the thread assigns the real result.
    Result<AppConfig> config = fail("not built");
    std::string thread_error;
    auto built = run_on_thread_with_stack(k_context_stack_bytes, [&] {
        // An exception leaving a thread's start function would end the process, so it is caught
        // there and carried out as text.
        try {
            config = build_config();
        } catch (const std::exception& e) {
            thread_error = e.what();
        } catch (...) {
            thread_error = "unknown error";
        }
    });
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 101;
    }
    // After an exception `config` still holds the placeholder, so the exception's text is
    // preferred in the message.
    if (!thread_error.empty() || !config) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                     thread_error.empty() ? config.error().c_str() : thread_error.c_str());
        return 101;
    }

    startup_marks::mark("configuration built");

    std::unique_ptr<shell::Shell> sh;
    try {
        sh = make_shell(std::move(*config));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running zelvora-lab application: %s\n", e.what());
        return 101;
    }
    if (!sh) {
        std::fprintf(stderr, "error while running zelvora-lab application: no shell\n");
        return 101;
    }
    startup_marks::mark("shell made");
    return sh->run(make_setup(std::move(args)));
}

} // namespace zelvora_lab::app
