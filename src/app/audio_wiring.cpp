/*
 * Connects the dispatcher's audio slots and the shell to the audio code, keeping no state of its
 * own. Calls go inward through the lambdas of plug_audio_commands, which wrap shell channels in an
 * adapter and shape each result as the dispatcher expects. Events go outward through the function
 * from audio_state_initialiser, which gives the capture state a callback that emits on the shell.
 */
#include "app/audio_wiring.hpp"

#include "audio/commands.hpp"
#include "audio/impulse.hpp"

namespace zelvora_lab::app {
namespace {

// Shares ownership of the shell's channel, which therefore lives at least as long as the audio
// side keeps this adapter.
class ShellChannel final : public audio_channel::ByteChannel {
public:
    explicit ShellChannel(std::shared_ptr<shell::ByteChannel> ch) : m_channel(std::move(ch)) {}
    bool send(std::span<const std::uint8_t> bytes) override { return m_channel->send(bytes); }
    std::string failure_text() const override {
        return "channel " + m_channel->id() + " is full or closed";
    }

private:
    std::shared_ptr<shell::ByteChannel> m_channel;
};

// The reply carries a plain JSON value; the records' declared key order is kept where the
// record is written as text (the /api routes).
json plain(const nlohmann::ordered_json& j) {
    return json::parse(j.dump());
}

} // namespace

audio_channel::ChannelRef audio_channel_of(std::shared_ptr<shell::ByteChannel> channel) {
    // Null stays null instead of being wrapped, because the adapter dereferences its channel on
    // every send.
    if (!channel)
        return nullptr;
    return std::make_shared<ShellChannel>(std::move(channel));
}

void plug_audio_commands(CommandBodies& b) {
    b.start_pcm_emit = [](std::shared_ptr<shell::ByteChannel> ch, std::uint8_t mode) {
        return audio_commands::start_pcm_emit(audio_channel_of(std::move(ch)), mode);
    };
    b.stop_pcm_emit = []() -> Result<void> {
        audio_commands::stop_pcm_emit();
        return {};
    };
    b.start_system_audio = [](std::shared_ptr<shell::ByteChannel> ch) {
        return audio_commands::start_system_audio(audio_channel_of(std::move(ch)));
    };
    b.stop_system_audio = [] { return audio_commands::stop_system_audio(); };
    b.system_audio_status = []() -> Result<json> {
        return plain(audio_commands::system_audio_status());
    };
    b.system_audio_diagnose = []() -> Result<json> {
        return plain(audio_commands::system_audio_diagnose());
    };
    b.list_audio_input_devices = []() -> Result<json> {
        auto list = audio_commands::list_audio_input_devices();
        if (!list)
            return fail(list.error());
        return plain(*list);
    };
    b.start_calibration_impulse = [](ImpulseArgs a) -> Result<json> {
        // The burst length is passed before the frequency, unlike the field order of ImpulseArgs.
        auto started =
            audio_impulse::start_impulse(audio_channel_of(std::move(a.on_audio)), a.interval_ms,
                                         a.count, a.burst_dur_ms, a.frequency_hz);
        if (!started)
            return fail(started.error());
        return json{{"startedAtMs", *started}};
    };
    b.stop_calibration_impulse = []() -> Result<void> {
        audio_impulse::stop_impulse();
        return {};
    };
}

std::function<void()> audio_state_initialiser(shell::Shell& sh) {
    // The shell is captured by reference here and in the callback, so it must outlive both.
    return [&sh] {
        audio_capture::init_state([&sh](std::string_view event, const std::string& payload) {
            // The job runs later, so it owns copies of the event name, which arrives as a view,
            // and of the payload. The payload is emitted as one JSON string, not parsed.
            sh.post_main([&sh, event = std::string(event), payload] {
                (void)sh.emit(event, json(payload));
            });
        });
    };
}

} // namespace zelvora_lab::app
