#pragma once
// The data folder's route folders (the store, the crash-recovery state, the agreement record,
// QA exports, calibration results) are opened without following a link, made private on first
// use, and worked in through their descriptors (util/data_folder.hpp).
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "api/reply.hpp"
#include "util/read_file.hpp"
#include "util/unique_fd.hpp"

namespace zelvora_lab::api {

/// What a route calls its folder in replies and log lines.
struct RouteFolder {
    std::string_view log_target; // the route's log target
    std::string_view route;      // the log line's start, e.g. "api: store"
    std::string_view what;       // the reply's name of it, e.g. "store dir"
};

/// Opens the route folder `dir`; blocking. With `create` it is made (private) when missing, and
/// every failure is the 500 "could not create {what}: {error}". Without it a missing folder is
/// an empty descriptor and only a link in its place is refused, with the 500 "could not open
/// {what}: {error}" (any other failure reads as a missing folder). A linked folder's {error}
/// names it. A refusal is logged at error level first: "{route}: failed to create (or open)
/// {dir}: {error}", once for as long as the folder fails the same way; a folder opened again
/// after that is logged at info level.
tl::expected<util::UniqueFd, Response> open_route_dir(const std::filesystem::path& dir, bool create,
                                                      const RouteFolder& names);

/// Whether `text` is one whole JSON value, as the state files hold: `read_route_file`'s check.
bool is_json_text(std::string_view text);

/// The text of the file `name` in the route folder `dir`; blocking. A missing folder or file, a
/// file that is not a regular one or is larger than `cap`, and text that `valid` refuses all read
/// as no file (nullopt); only a link in the folder's place is refused, as `open_route_dir`
/// without `create` refuses it. A file that an earlier version left open to others is narrowed
/// to 0600 as it is read.
tl::expected<std::optional<std::string>, Response>
read_route_file(const std::filesystem::path& dir, const RouteFolder& names, const char* name,
                bool (*valid)(std::string_view), std::size_t cap = util::k_read_file_cap);

/// `open_route_dir` with `create`, on the blocking pool.
boost::asio::awaitable<tl::expected<util::UniqueFd, Response>>
make_private_dir(const std::filesystem::path& dir, const RouteFolder& names);

} // namespace zelvora_lab::api
