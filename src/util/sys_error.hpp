#pragma once
// The text of a failed system call: its name, the system's description and the error number,
// as every host error that names a native call reads.
#include <cstring>
#include <string>

namespace zelvora_lab::util {

inline std::string sys_error(const char* call, int err) {
    return std::string(call) + ": " + std::strerror(err) + " (os error " + std::to_string(err) +
           ")";
}

} // namespace zelvora_lab::util
