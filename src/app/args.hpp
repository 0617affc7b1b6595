#pragma once
// The host's command line: the options record and its parser. Parsing runs before logging
// exists, so its reports, help and version are plain text for the caller to print.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvora_lab::app {

struct Args {
    bool headless = false;
    std::uint32_t calibration_clicks = 5;
    std::string calibration_mode = "system-path";
    std::string calibration_matrix = "default";
    std::uint64_t headless_timeout_sec = 300;
};

/// What parsing decided: either options to run with, or texts to print and an exit code.
struct ParseOutcome {
    std::optional<Args> args;
    int exit_code = 0;
    std::string out; // for standard output (help, version)
    std::string err; // for standard error (the parser's report)
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

/// Parses `argv` (argv[0] is the program path), with environment fallbacks read through `env`.
ParseOutcome parse_args(const std::vector<std::string>& argv, const EnvLookup& env);

/// The process environment.
std::optional<std::string> process_env(const char* name);

} // namespace zelvora_lab::app
