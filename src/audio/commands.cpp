/*
 * Carries out the audio commands by passing each request to the capture, PCM and device code and
 * handing back its value or failure text. Starting a capture does the real work: it stops a
 * running one, clears the frame state, runs the start-up with no lock held, then stores the
 * outcome under the capture mutex. Handles that must go are torn down after that mutex is
 * released, and the event is emitted last.
 */
#include "audio/commands.hpp"

#include <exception>

#include <fmt/format.h>

#include "audio/devices.hpp"
#include "audio/frames.hpp"
#include "log/log_init.hpp"

namespace zelvora_lab::audio_commands {
namespace {
constexpr const char* k_capture_target = "zelvora_lab::audio_capture";
constexpr const char* k_app_target = "zelvora_lab";
} // namespace

// The outer result says whether the job ran to its end, the inner one whether the start-up
// succeeded. An exception becomes an outer failure, so it cannot escape into the caller.
Result<Result<audio_capture::Started>>
run_in_place(const std::function<Result<audio_capture::Started>()>& job) {
    try {
        return job();
    } catch (const std::exception& e) {
        return fail(fmt::format("blocking pool join failed: {}", e.what()));
    } catch (...) {
        return fail("blocking pool join failed: unknown exception");
    }
}

Result<void> start_system_audio(audio_channel::ChannelRef on_audio,
                                const BlockingRunner& run_blocking) {
    using namespace audio_capture;
    log_init::plain(log_init::Level::info, k_capture_target, "start_system_audio invoked");
    bool running = false;
    {
        // This scope must end before the stop below, which takes the same non-recursive mutex and
        // would deadlock.
        std::lock_guard lock(capture_mutex());
        running = capture_state_locked() && capture_state_locked()->handle.has_value();
    }
    if (running)
        (void)audio_capture::stop_system_audio();
    // Reset after the old capture is stopped and before the new one starts, so the new capture's
    // own frames are not wiped.
    FRAMES_EMITTED = 0;
    audio_frames::clear();

    Result<Started> started = fail("");
    if (auto joined = run_blocking(
            [ch = std::move(on_audio)]() mutable { return start_blocking(std::move(ch)); })) {
        started = std::move(*joined);
    } else {
        started = fail(joined.error());
    }

    // Filled under the lock but torn down after it, so a slow teardown does not hold up status or
    // stop calls.
    std::optional<StreamHandle> superseded;
    std::optional<StreamHandle> orphan;
    std::string failure;
    {
        std::lock_guard lock(capture_mutex());
        auto& state = capture_state_locked();
        // With no state there is nowhere to keep a started capture, so its handle is set aside for
        // teardown instead of being left running.
        if (!state) {
            if (started)
                orphan = std::move(started->handle);
            failure = k_not_initialised;
        } else if (started) {
            // Two overlapping starts: the last to store stops the one stored before it.
            superseded = std::exchange(state->handle, std::move(started->handle));
            state->active = true;
            state->error.reset();
            state->sample_rate = started->sample_rate;
            state->channels = started->channels;
        } else {
            state->active = false;
            state->error = started.error();
            failure = started.error();
        }
    }
    if (orphan)
        teardown(*orphan);
    if (superseded)
        teardown(*superseded);
    // A failed start-up is both announced as an event and returned; the uninitialised case is
    // returned without an event.
    if (!failure.empty() && failure != k_not_initialised) {
        emit_state("error:" + failure);
        return fail(failure);
    }
    if (!failure.empty())
        return fail(failure);
    emit_state("started");
    return {};
}

Result<void> stop_system_audio() {
    return audio_capture::stop_system_audio();
}

Result<void> start_pcm_emit(audio_channel::ChannelRef channel, std::uint8_t mode) {
    // Checked before the channel is installed, so a call with mode 0 or 3 leaves the current
    // channel as it was.
    if (mode != 1 && mode != 2)
        return fail(fmt::format("invalid pcm mode {} (expected 1 = mono, 2 = stereo)", mode));
    audio_capture::set_pcm_channel(std::move(channel), mode);
    log_init::plain(log_init::Level::info, k_app_target,
                    fmt::format("start_pcm_emit: mode={}", mode));
    return {};
}

void stop_pcm_emit() {
    audio_capture::clear_pcm_channel();
    log_init::plain(log_init::Level::info, k_app_target, "stop_pcm_emit");
}

nlohmann::ordered_json system_audio_status() {
    return audio_capture::to_json(audio_capture::system_audio_status());
}

nlohmann::ordered_json system_audio_diagnose() {
    return audio_capture::to_json(audio_capture::system_audio_diagnose());
}

Result<nlohmann::ordered_json> list_audio_input_devices() {
    auto list = audio_devices::list_audio_input_devices();
    if (!list)
        return fail(list.error());
    return audio_devices::to_json(*list);
}

} // namespace zelvora_lab::audio_commands
