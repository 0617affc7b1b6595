// GLib, GTK and WebKit messages as plain records of the host log (target = log domain).
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

#include "log/log_init.hpp"
#include "shell/command_guard.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace zelvora_lab::shell {

namespace {

namespace lg = log_init;

// GLib passes flags that can carry the fatal or recursion bit beside the level, so bits are
// tested, gravest first, instead of comparing the whole value.
lg::Level level_of(GLogLevelFlags level) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        return lg::Level::error;
    if (level & G_LOG_LEVEL_WARNING)
        return lg::Level::warn;
    if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        return lg::Level::info;
    if (level & G_LOG_LEVEL_DEBUG)
        return lg::Level::debug;
    // Levels an application defines for itself match none of the bits above.
    return lg::Level::info;
}

void write_record(GLogLevelFlags level, const GLogField* fields, gsize n) {
    // A record without a domain field goes under "glib"; one without a message is logged with
    // empty text.
    std::string_view domain = "glib", message, file;
    std::optional<std::uint32_t> line;
    for (gsize i = 0; i < n; ++i) {
        auto value = [&] {
            // A negative length marks a null-terminated string; any other length must bound the
            // read, as no terminator is promised.
            return fields[i].length < 0
                       ? std::string_view(static_cast<const char*>(fields[i].value))
                       : std::string_view(static_cast<const char*>(fields[i].value),
                                          static_cast<std::size_t>(fields[i].length));
        };
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
            domain = value();
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
            message = value();
        else if (std::strcmp(fields[i].key, "CODE_FILE") == 0)
            file = value();
        else if (std::strcmp(fields[i].key, "CODE_LINE") == 0) {
            // The copy supplies the terminator `strtoul` needs. Text that does not start with a
            // number gives 0.
            line =
                static_cast<std::uint32_t>(std::strtoul(std::string(value()).c_str(), nullptr, 10));
        }
    }
    lg::PlainOrigin origin{domain, file.empty() ? std::nullopt : std::optional(file), line};
    lg::plain_from(level_of(level), domain, message, origin);
}

GLogWriterOutput glib_writer(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    caught("the GLib log bridge", [&] { write_record(level, fields, n); });
    // Answered as handled even after a throw, which `caught` has logged by then.
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void install_glib_log_bridge() {
    // GLib accepts one writer function per process, so this must run once only.
    g_log_set_writer_func(glib_writer, nullptr, nullptr);
}

} // namespace zelvora_lab::shell
