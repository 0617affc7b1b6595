#pragma once
// Publishing the discovery record: the file "api-port.json" in the data folder that tells outside
// agents where the running studio listens and which token its /api gate accepts.
//
// The record is this process's to keep while it serves: another instance that ends deletes the
// file it wrote, and one that crashed leaves a file naming a dead process; either way no agent
// could find this one. A check every `k_discovery_check` puts the record back. A live other
// instance's record stays (the newest instance owns the file), and once this process withdrew
// its own on the way out, nothing is put back.
//
// Threads: any thread. The check runs on the async runtime and does its file work on the
// blocking pool; a lock held from each check to its write, and while the record is withdrawn,
// keeps a check that saw the record still wanted from writing it after the withdrawal.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "api/token.hpp"

namespace zelvora_lab::api::token {

/// How often a running server makes sure the discovery file still leads to it.
inline constexpr std::chrono::milliseconds k_discovery_check{1000};

/// Writes the record {at, pid, port, token, url, version} to `dir`/api-port.json (private, by
/// atomic replacement), making the folder when missing. Failures are only logged: no HOME, no
/// folder, no token (nothing is published then), or the write itself. The check that keeps the
/// record logs a failure once, then again only when its reason changes or the write succeeds
/// again. Answers whether the record was written.
bool publish_discovery_file(const std::string& url, std::uint16_t port,
                            const std::optional<std::filesystem::path>& dir = zelvora_dir());

/// True when the discovery record must be written again: it is missing, damaged, or names a
/// process that is gone. A record that exists but cannot be opened or read now is left alone.
bool discovery_needs_publishing(const std::filesystem::path& file);

/// Starts the check that keeps this server's record in the data folder (none without HOME). A
/// later call replaces the earlier check.
void keep_discovery_file(const std::string& url, std::uint16_t port);

/// Removes the discovery file when it is this process's own (see `delete_discovery_file`), and
/// stops publishing it again.
void withdraw_discovery_file();

} // namespace zelvora_lab::api::token
