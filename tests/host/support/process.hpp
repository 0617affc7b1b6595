#pragma once
// Runs a child process with its own environment and collects its exit code and output.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zl_test {

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

/// Runs `argv` with exactly `env` as its environment (plus PATH and HOME from this process
/// unless given); gives up and kills the child after `timeout_ms`.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, int timeout_ms = 20000);

} // namespace zl_test
