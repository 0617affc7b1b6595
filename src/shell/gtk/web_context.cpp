/*
 * Builds the web context on the first call of shared_context and returns the same pointer
 * afterwards, with its signal handlers connected before a view can use it. When automation is on,
 * make_view stores the first view through set_automation_view, and a session that starts later is
 * handed that view instead of a new one. disable_feature stands apart and changes one settings
 * object.
 */
#include "shell/gtk/web_context.hpp"

#include <cstdlib>
#include <cstring>

#include "log/log_init.hpp"
#include "log/startup_marks.hpp"
#include "shell/command_guard.hpp"
#include "zelvora_lab/version.hpp"

namespace zelvora_lab::shell {

namespace {

// Holds no reference: ~Window sets it back to null when its view goes, so a session is not given a
// freed view. The next window made then fills it again.
WebKitWebView* g_automation_view = nullptr;

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    caught("the automation start", [&] {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, k_program_name);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                             return g_automation_view;
                         }),
                         nullptr);
        log_init::plain_from(log_init::Level::info, "zelvora_lab::shell",
                             "automation session started", {});
    });
}

} // namespace

bool automation_requested() {
    const char* v = std::getenv("ZELVORA_LAB_AUTOMATION");
    // The match is exact: unset, empty, "true" and "01" all give false.
    return v && std::strcmp(v, "1") == 0;
}

WebKitWebView* automation_view() {
    return g_automation_view;
}

void set_automation_view(WebKitWebView* view) {
    g_automation_view = view;
}

void disable_feature(WebKitSettings* settings, const char* id) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* f = webkit_feature_list_get(all, i);
        if (std::strcmp(webkit_feature_get_identifier(f), id) == 0) {
            webkit_settings_set_feature_enabled(settings, f, FALSE);
            // Leaves only the loop, so the list is still released below.
            break;
        }
    }
    webkit_feature_list_unref(all);
}

WebKitWebContext* shared_context() {
    // The initialiser runs once, so each signal is connected once, and changing the environment
    // variable later does not alter what this context allows.
    static WebKitWebContext* ctx = [] {
        WebKitWebContext* c = webkit_web_context_get_default();
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(c);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "ipc");
        webkit_security_manager_register_uri_scheme_as_secure(sm, "ipc");
        if (automation_requested()) {
            webkit_web_context_set_automation_allowed(c, TRUE);
            g_signal_connect(c, "automation-started", G_CALLBACK(on_automation_started), nullptr);
        }
        // Emitted as each web process is about to be started.
        g_signal_connect(
            c, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext*, gpointer) {
                caught("the web process mark", [] { startup_marks::mark("web process starting"); });
            }),
            nullptr);
        startup_marks::mark("web context made");
        return c;
    }();
    return ctx;
}

} // namespace zelvora_lab::shell
