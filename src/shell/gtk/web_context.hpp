#pragma once
// The one web context every window's view shares, and remote automation of the render window.
//
// Remote automation (a WebDriver service driving the render window) is off unless whoever
// starts the process asks for it with ZELVORA_LAB_AUTOMATION=1; the driver then reaches the
// page through WebKit's inspector server, which listens on the loopback address it names.
//
// Threads: the main thread only.
#include <webkit2/webkit2.h>

namespace zelvora_lab::shell {

/// The shared context, set up on first use: the "ipc" scheme marked secure and CORS-enabled,
/// and automation allowed when asked for.
WebKitWebContext* shared_context();

/// Whether the process was started with automation asked for.
bool automation_requested();

/// The one view an automation session drives: the first window's (the render window).
WebKitWebView* automation_view();
void set_automation_view(WebKitWebView* view);

/// Turns off one of the engine's optional features by its identifier; a feature the installed
/// engine does not know is left alone.
void disable_feature(WebKitSettings* settings, const char* id);

} // namespace zelvora_lab::shell
