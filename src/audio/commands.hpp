#pragma once
// Bodies of the seven audio host commands. The dispatcher extracts and type-checks the arguments
// (a byte channel, a u8 mode) and answers each body's value or failure text unchanged.
//
// Threads: `start_pcm_emit` and `stop_pcm_emit` run as tasks of the async runtime;
// `start_system_audio`, which waits on the sound server (a bounded wait: see
// platform::PulseConnection), runs whole on the runtime's blocking pool, where `run_blocking`
// runs the start-up in place; it holds the capture state's lock only to look at it and to store
// the outcome. The others run at once on the dispatcher's thread.
#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "audio/capture.hpp"

namespace zelvora_lab::audio_commands {

/// Runs a blocking job and waits for it; fails only when the job could not be run or joined.
using BlockingRunner = std::function<Result<Result<audio_capture::Started>>(
    std::function<Result<audio_capture::Started>()>)>;
/// Runs the job on the calling thread (the command already runs on the blocking pool); fails,
/// naming the join step, only when the job throws.
Result<Result<audio_capture::Started>>
run_in_place(const std::function<Result<audio_capture::Started>()>& job);

Result<void> start_system_audio(audio_channel::ChannelRef on_audio,
                                const BlockingRunner& run_blocking = run_in_place);
Result<void> stop_system_audio();
Result<void> start_pcm_emit(audio_channel::ChannelRef channel, std::uint8_t mode);
void stop_pcm_emit();
/// The report commands' answers as JSON, keys in their records' declared order.
nlohmann::ordered_json system_audio_status();
nlohmann::ordered_json system_audio_diagnose();
Result<nlohmann::ordered_json> list_audio_input_devices();

} // namespace zelvora_lab::audio_commands
