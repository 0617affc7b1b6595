#pragma once
// Where the webview paints its layers. The engine paints through GL by default. On a machine
// whose only GL is a software rasteriser (no GPU render node: a virtual display, a server, a
// virtual machine without 3D) that is the slow road: every change to the page's controls (a
// level meter, a slider thumb, a readout) then costs the page a whole display frame, so a page
// with live audio runs at half the display's rate. There the engine is asked to paint on the
// CPU instead; WebGL still draws through GL, and a machine with a GPU keeps the default.
//
// Threads: `prefer_cpu_painting_without_gpu` changes the process environment, so main() calls
// it first, before any other thread starts and before the engine starts its web process (which
// inherits the environment).
#include <string>

namespace zelvora_lab::platform {

/// The engine's switch for painting on the CPU ("1" turns it on).
inline constexpr const char* k_cpu_painting_env = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

enum class PaintChoice {
    kept, ///< the variable was already set: the user's choice stands
    gpu,  ///< a GPU render node is there: the engine's default
    cpu,  ///< no GPU render node: painting on the CPU
};

/// Whether a GPU render node (`renderD` followed by its number) under `dri_dir` opens for
/// reading and writing, as the GL driver would open it.
bool has_gpu_render_node(const std::string& dri_dir = "/dev/dri");

/// The choice for the variable's current value (null when unset) and the render node's presence.
PaintChoice choose_painting(const char* current_value, bool render_node);

/// Applies the choice to the environment and remembers it for `painting_choice`.
PaintChoice prefer_cpu_painting_without_gpu();

/// What the last `prefer_cpu_painting_without_gpu` chose (`kept` before any call).
PaintChoice painting_choice();

/// "kept", "gpu" or "cpu", for the log.
const char* to_string(PaintChoice choice);

} // namespace zelvora_lab::platform
