#pragma once
// The input devices for the microphone picker, listed by the host because the page's own list
// hides names until access is granted. On this platform the devices are the sound server's
// sources; monitors of output sinks are left out, since they are not inputs.
//
// Threads: any thread; each call opens and closes its own server connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace zelvora_lab::audio_devices {

struct AudioDevice {
    std::string id;
    std::string name;
    bool is_default = false;
};

/// One device as the platform reports it, before selection.
struct RawDevice {
    std::uint32_t object_id = 0;
    std::optional<std::string> uid;
    std::optional<std::string> name;
    std::uint32_t input_channels = 0;
    bool is_monitor = false;
};

/// Keeps inputs with a non-blank name, in order; a device without a UID is listed under
/// "coreaudio:" + its object id.
std::vector<AudioDevice> select_inputs(const std::vector<RawDevice>& raw,
                                       const std::optional<std::uint32_t>& default_input);

std::vector<AudioDevice> list_from(const std::vector<RawDevice>& raw,
                                   const std::optional<std::uint32_t>& default_input);

/// The input devices of the sound server, or a text naming the failed query and its status.
Result<std::vector<AudioDevice>> list_audio_input_devices();

/// Keys in the order id, name, is_default.
nlohmann::ordered_json to_json(const std::vector<AudioDevice>& devices);

} // namespace zelvora_lab::audio_devices
