/*
 * Lists the sound server's input devices for the page. With the connection locked, it asks first
 * for the default source's name and then for the source list, and the callbacks collect both in
 * one record on the caller's stack. The default name is then matched to a source index, the raw
 * list is filtered, and the result can be turned into JSON.
 */
#include "audio/devices.hpp"

#include <fmt/format.h>

#include "log/log_init.hpp"
#include "platform/pulse_connection.hpp"

namespace zelvora_lab::audio_devices {
namespace {

// True for an empty string as well as one made up of whitespace.
bool blank(const std::string& s) {
    return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// Passed to both callbacks as their user pointer; it also carries the connection, so that a
// callback can wake the waiting caller.
struct Listing {
    platform::PulseConnection* conn = nullptr;
    std::vector<RawDevice> devices;
    std::optional<std::string> default_name;
    std::vector<std::string> names; // parallel to devices: the server's source names
};

} // namespace

// Keeps the server's order and drops monitors, sources without channels and sources without a
// readable name. A source with index 7 and no uid gets the id "coreaudio:7".
std::vector<AudioDevice> select_inputs(const std::vector<RawDevice>& raw,
                                       const std::optional<std::uint32_t>& default_input) {
    std::vector<AudioDevice> out;
    for (const auto& d : raw) {
        // A monitor source replays what a sink is playing, so it is not an input device.
        if (d.is_monitor || d.input_channels == 0)
            continue;
        if (!d.name || blank(*d.name))
            continue;
        out.push_back({d.uid ? *d.uid : fmt::format("coreaudio:{}", d.object_id), *d.name,
                       default_input && *default_input == d.object_id});
    }
    return out;
}

std::vector<AudioDevice> list_from(const std::vector<RawDevice>& raw,
                                   const std::optional<std::uint32_t>& default_input) {
    auto out = select_inputs(raw, default_input);
    log_init::plain(log_init::Level::info, "zelvora_lab::audio_devices",
                    fmt::format("list_audio_input_devices: {} input device(s)", out.size()));
    return out;
}

Result<std::vector<AudioDevice>> list_audio_input_devices() {
    int status = 0;
    auto conn = platform::PulseConnection::connect("Zelvora Lab devices", status);
    if (!conn)
        return fail(fmt::format(
            "AudioObjectGetPropertyDataSize(kAudioHardwarePropertyDevices) failed: {}{}", status,
            status == PA_ERR_TIMEOUT ? std::string(" (") + platform::k_no_answer_text + ")" : ""));
    Listing l;
    l.conn = conn.get();
    {
        platform::PulseConnection::Lock lock(*conn);
        // The default input; when it cannot be read no device is marked default.
        auto* info_op = pa_context_get_server_info(
            conn->context(),
            [](pa_context*, const pa_server_info* i, void* u) {
                auto* l = static_cast<Listing*>(u);
                if (i && i->default_source_name)
                    l->default_name = i->default_source_name;
                // Signalled even when no server info arrived, otherwise the caller would wait
                // until its timeout.
                platform::PulseConnection::signal(l->conn);
            },
            &l);
        // Only a timeout ends the listing here; after another failure the default name stays unset
        // and the list is still requested.
        if (!conn->wait_for(info_op) && conn->timed_out())
            return fail(fmt::format(
                "AudioObjectGetPropertyData(kAudioHardwarePropertyDevices) failed: {} ({})",
                int(PA_ERR_TIMEOUT), platform::k_no_answer_text));
        auto* list_op = pa_context_get_source_info_list(
            conn->context(),
            [](pa_context*, const pa_source_info* i, int eol, void* u) {
                auto* l = static_cast<Listing*>(u);
                // Called once per source with eol at 0, then a last time with a non-zero eol for
                // the end or an error. That last call carries no source, so it just wakes the
                // caller.
                if (eol != 0) {
                    platform::PulseConnection::signal(l->conn);
                    return;
                }
                if (!i)
                    return;
                RawDevice d;
                d.object_id = i->index;
                // An empty name leaves the uid unset, which selects the index-based id later.
                if (i->name && *i->name)
                    d.uid = i->name;
                if (i->description)
                    d.name = i->description;
                d.input_channels = i->sample_spec.channels;
                // PulseAudio sets this field to the invalid index for sources that are not
                // monitors.
                d.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
                l->devices.push_back(std::move(d));
                // Pushed even when the name is missing, so that both vectors keep the same length
                // and the index loop below stays in range.
                l->names.push_back(i->name ? i->name : "");
            },
            &l);
        if (!conn->wait_for(list_op)) {
            if (conn->timed_out())
                return fail(fmt::format(
                    "AudioObjectGetPropertyData(kAudioHardwarePropertyDevices) failed: {} ({})",
                    int(PA_ERR_TIMEOUT), platform::k_no_answer_text));
            // Read while the connection is still locked; a code of 0 is replaced so that a failure
            // does not report success.
            const int err = pa_context_errno(conn->context());
            return fail(
                fmt::format("AudioObjectGetPropertyData(kAudioHardwarePropertyDevices) failed: {}",
                            err ? err : PA_ERR_UNKNOWN));
        }
    }
    // The server names its default source, while devices are compared by index. With names
    // "a.monitor" and "mic" at indexes 3 and 8 and default "mic", this yields 8; without a match
    // no device is marked.
    std::optional<std::uint32_t> default_id;
    for (std::size_t i = 0; i < l.devices.size(); ++i)
        if (l.default_name && l.names[i] == *l.default_name)
            default_id = l.devices[i].object_id;
    return list_from(l.devices, default_id);
}

nlohmann::ordered_json to_json(const std::vector<AudioDevice>& devices) {
    // Created explicitly as an array, so that an empty device list is written as [] and not as
    // null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& d : devices) {
        nlohmann::ordered_json j;
        j["id"] = d.id;
        j["name"] = d.name;
        j["is_default"] = d.is_default;
        list.push_back(std::move(j));
    }
    return list;
}

} // namespace zelvora_lab::audio_devices
