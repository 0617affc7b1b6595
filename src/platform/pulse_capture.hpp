#pragma once
// The capture backend on libpulse: the "tap" is a connection to the sound server, the
// "aggregate device" is the default sink's monitor source, and the IO block is fed by a record
// stream on "@DEFAULT_MONITOR@" (float32, stereo, the sink's rate) whose fragment size is set
// to a few milliseconds so that blocks arrive steadily rather than seconds apart.
//
// Threads: the IO block runs on the connection's loop thread. `device_stop` takes the loop's
// lock and detaches the stream, so once it returns the block is not running and will not run
// again; destroying the tap joins the loop thread.
#include <memory>

#include "platform/capture_backend.hpp"

namespace zelvora_lab::platform {

/// Milliseconds of audio per record fragment.
inline constexpr unsigned k_pulse_fragment_ms = 5;

std::shared_ptr<CaptureBackend> make_pulse_capture();

} // namespace zelvora_lab::platform
