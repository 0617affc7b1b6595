#pragma once
// The permission check that every page-to-host call passes before it reaches the command
// handler: the calling window's label, the page's origin and the command (or the shell's own
// operation group) against the permission set of the application configuration.
//
// The set's remote patterns name any port ("http://127.0.0.1:*"); we narrow them to the port of
// our own page server, so another local server's page in one of our windows gets nothing.
#include <optional>
#include <string>
#include <string_view>

#include "shell/config.hpp"

namespace zelvora_lab::shell {

/// The port of an "http://host:port" origin, or nullopt.
std::optional<unsigned> origin_port(std::string_view origin);

/// The origin ("scheme://host[:port]") of an absolute http(s) address, or "" when it has none.
std::string origin_of(std::string_view url);

/// Whether `origin` is our page server's: equal to `server_origin`, or its twin with the other
/// loopback host name on the same port.
bool is_our_origin(std::string_view server_origin, std::string_view origin);

/// Checks one call. `permission` is "allow-<command with - for _>" for the application's own
/// commands, or one of the shell's groups ("core:event:default", "core:window:default").
/// Returns nullopt when allowed, else the refusal text naming `what` (the command).
std::optional<std::string> check_permission(const ShellConfig& config,
                                            std::string_view server_origin, std::string_view window,
                                            std::string_view origin, std::string_view permission,
                                            std::string_view what);

} // namespace zelvora_lab::shell
