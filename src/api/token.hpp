#pragma once
// The per-launch API token, its header check, and the per-user data folder that holds the
// discovery file.
//
// Threads: every function may be called from any thread. The token is made once under a
// once-only initialisation (racing callers wait for the one that makes it) and is immutable
// afterwards, so readers take no lock.
#include <boost/beast/http/fields.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace zelvora_lab::api::token {

/// Length of the token text: 32 random bytes as lowercase hex.
inline constexpr std::size_t k_token_bytes = 32;
inline constexpr std::size_t k_token_length = 2 * k_token_bytes;
/// The data folder's name under HOME, and the discovery file's name inside it.
inline constexpr const char* k_dir_name = ".zelvora-lab";
inline constexpr const char* k_discovery_file = "api-port.json";

/// The token, made on the first call from 32 bytes of the operating system's random source.
/// When that source fails no token is ever made (there is no fallback): this and every later
/// call return the same error, and the failure is logged once at error level.
Result<std::string> token();

/// True when the request carries the token in "Authorization: Bearer <token>" (or "bearer "),
/// or, when Authorization holds no bearer credential, in X-Zelv-Token. The comparison takes the
/// same time wherever the first difference lies.
bool header_ok(const boost::beast::http::fields& headers);

/// Byte-exact comparison whose duration depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

/// HOME + ".zelvora-lab", or none when HOME is unset, empty or not valid text. Creates nothing.
std::optional<std::filesystem::path> zelvora_dir();

/// Removes the discovery file, but only when it is this process's own record (its `pid` is
/// ours), so closing one instance never withdraws a second instance's address. Ignores every
/// failure, logs nothing, and may be called any number of times.
void delete_discovery_file();

} // namespace zelvora_lab::api::token
