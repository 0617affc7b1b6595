#pragma once
// Bodies of the seven audio host commands. The dispatcher extracts and type-checks the arguments
// (a byte channel, a u8 mode) and answers each body's value or failure text unchanged.
//
// Threads: `start_system_audio`, `start_pcm_emit` and `stop_pcm_emit` run as tasks;
// `start_system_audio` hands the blocking start-up to `run_blocking` (the blocking pool) and
// holds the capture state's lock only to look at it and to store the outcome. The others run
// at once on the dispatcher's thread.
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "audio/capture.hpp"

namespace zelvora_lab::audio_commands {

/// Runs a blocking job and waits for it; fails only when the job could not be run or joined.
using BlockingRunner = std::function<Result<Result<audio_capture::Started>>(
    std::function<Result<audio_capture::Started>()>)>;
/// A runner of one thread per job, used until a blocking pool is handed in.
Result<Result<audio_capture::Started>>
run_on_own_thread(std::function<Result<audio_capture::Started>()> job);

Result<void> start_system_audio(audio_channel::ChannelRef on_audio,
                                const BlockingRunner& run_blocking = run_on_own_thread);
Result<void> stop_system_audio();
Result<void> start_pcm_emit(audio_channel::ChannelRef channel, std::uint8_t mode);
void stop_pcm_emit();
/// The report commands' answers as JSON, keys in their records' declared order.
nlohmann::ordered_json system_audio_status();
nlohmann::ordered_json system_audio_diagnose();
Result<nlohmann::ordered_json> list_audio_input_devices();

} // namespace zelvora_lab::audio_commands
