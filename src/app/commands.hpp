#pragma once
// The host command dispatcher: the sixteen named commands that pages call through the shell.
// It picks the body by name (whole, case-sensitive), reads the typed camelCase arguments, runs
// the body at once (on the main thread) or as a task, and answers one JSON value or one text.
//
// Bodies that belong to other modules (audio, calibration impulse) are plugged in through
// `Dispatcher::bodies()` before the loop starts; a body that was never plugged in answers that
// the command is not available. The dispatcher's own table (names, arguments, how each runs)
// never changes.
//
// Threads: `dispatch` runs on the main thread. Task bodies run through `spawn_task` and answer
// from their own thread (the shell's reply is safe from any thread). The bodies that wait on the
// sound server (`start_system_audio`, `system_audio_diagnose`, `list_audio_input_devices`) run
// through `spawn_blocking` instead, so neither the main thread nor a worker of the async runtime
// waits on it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "shell/shell.hpp"
#include "util/result.hpp"

namespace zelvora_lab::app {

using json = nlohmann::json;

struct ImpulseArgs {
    std::shared_ptr<shell::ByteChannel> on_audio;
    std::uint32_t interval_ms = 0;
    std::uint32_t count = 0;
    float frequency_hz = 0;
    std::uint32_t burst_dur_ms = 0;
};

/// The bodies other modules provide. Arguments arrive already read and typed.
struct CommandBodies {
    std::function<Result<void>(std::shared_ptr<shell::ByteChannel> channel, std::uint8_t mode)>
        start_pcm_emit;
    std::function<Result<void>()> stop_pcm_emit;
    std::function<Result<void>(std::shared_ptr<shell::ByteChannel> on_audio)> start_system_audio;
    std::function<Result<void>()> stop_system_audio;
    std::function<Result<json>()> system_audio_status;
    std::function<Result<json>()> system_audio_diagnose;
    std::function<Result<json>()> list_audio_input_devices;
    /// Answers {"startedAtMs": the train's start on the wall clock, ms since the Unix epoch}.
    std::function<Result<json>(ImpulseArgs args)> start_calibration_impulse;
    std::function<Result<void>()> stop_calibration_impulse;
};

/// What the dispatcher's own bodies reach outside it; tests replace them.
struct CommandServices {
    std::function<Result<void>(std::string_view url)> open_url;
    std::function<Result<std::string>()> api_token;
    std::function<void(std::function<void()> task)> spawn_task;
    /// Runs a task that may block for long (it waits on the sound server) off the workers.
    std::function<void(std::function<void()> task)> spawn_blocking;
    std::function<Result<void>(bool on)> set_math_mode_check;
    std::function<Result<void>(bool on)> set_agent_feed_check;
    /// The defaults: the system opener, the process's API token, the async runtime for tasks
    /// and its blocking pool for blocking ones, and the menu's check-item setters.
    static CommandServices defaults();
};

/// The control panel window's definition, loading `url`.
shell::WindowDef controls_window_def(std::string url);
/// The render window's address with its query replaced by "window=controls".
Result<std::string> controls_address(std::string_view main_url);
/// The failure text of `start_pcm_emit` for a mode other than 1 or 2, or nullopt.
std::optional<std::string> pcm_mode_error(std::uint8_t mode);

class Dispatcher {
public:
    explicit Dispatcher(shell::Shell& shell,
                        CommandServices services = CommandServices::defaults());

    CommandBodies& bodies() { return m_bodies; }

    /// Handles one call; false when the name is not one of the sixteen.
    bool dispatch(const shell::CommandCall& call, shell::Reply reply);
    /// `dispatch` as the shell's command handler. The dispatcher must outlive the shell's loop.
    shell::CommandHandler handler();

private:
    shell::Shell& m_shell;
    CommandServices m_services;
    CommandBodies m_bodies;
};

} // namespace zelvora_lab::app
