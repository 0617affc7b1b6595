#pragma once
// The process's start-up sequence: command line, logging, the headless announcement, the
// configuration built on a thread with an 8 MiB stack, then the shell's event loop.
#include <functional>
#include <memory>

#include "app/args.hpp"
#include "app/config.hpp"
#include "shell/shell.hpp"

namespace zelvora_lab::app {

inline constexpr std::size_t k_context_stack_bytes = 8u * 1024u * 1024u;

using ShellFactory = std::function<std::unique_ptr<shell::Shell>(AppConfig)>;
/// The one-time set-up, given the parsed options.
using SetupFactory = std::function<shell::Shell::SetupFn(Args)>;

/// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it. Fails when the
/// thread cannot be created ("unable to create thread with 8MiB stack").
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

/// The whole of `main`: returns the process exit code.
int run_main(int argc, char** argv, const ShellFactory& make_shell, const SetupFactory& make_setup);

} // namespace zelvora_lab::app
