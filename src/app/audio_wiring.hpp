#pragma once
// Plugs the audio subsystem into the shell: the seven audio command bodies and the calibration
// impulse's two into the dispatcher, the shell's byte channels into the analyser, the PCM feed
// and the impulse generator, and the capture state's events into the shell's event emission.
//
// Threads: the bodies run where the dispatcher runs them (tasks on their own threads, the
// others on the main thread). Events are posted to the main thread, which alone may emit.
#include <functional>
#include <memory>

#include "app/commands.hpp"
#include "audio/channel.hpp"
#include "shell/byte_channel.hpp"
#include "shell/shell.hpp"

namespace zelvora_lab::app {

/// The shell's channel as the audio code sends on it.
audio_channel::ChannelRef audio_channel_of(std::shared_ptr<shell::ByteChannel> channel);

/// Fills the audio and calibration impulse entries of `bodies`.
void plug_audio_commands(CommandBodies& bodies);

/// The set-up step's audio initialiser: prepares the capture state, with "audio:system:state"
/// sent to every window of `shell`.
std::function<void()> audio_state_initialiser(shell::Shell& shell);

} // namespace zelvora_lab::app
