#pragma once
// The files interface behind four /api routes: GET /api/dialog/open and /api/dialog/save show a
// native panel and answer the chosen path; GET and PUT /api/file read or write a whole file of
// an absolute path, streamed both ways (a file is never held whole in memory).
//
// Path safety: a path is refused when it is empty, relative, holds a NUL byte or a ".."
// component, or when its text, its parent-resolved form or its fully resolved form (every link
// followed) lies under a protected system or home place, or is a dot-file of the home folder
// itself. The file is then reached by a walk from "/" along the resolved form that follows no
// link, so a link swapped in after the check makes the request fail instead of escaping.
// Reads take regular files only. A write goes to a fresh temporary sibling (the old file's
// permission bits), synced, then renamed over the target: a cut upload or a full disk leaves the
// old file whole. The sibling is hidden and names its writer (".<name>~<pid>-<n>.tmp"); each
// write of a target first removes the siblings that writers since gone left beside it, and each
// write in progress is noted in the data folder, so that the next start removes the sibling of
// one that a crash cut short (api/file_write.hpp). Once the exit has begun, PUT answers 503
// "application is closing" and a write under way is abandoned with the same reply.
//
// Panels: one at a time. A dialog request shows its panel through the installed `FilePanel` and
// waits for the answer holding no thread, at most `panel_timeout()`; the panel is hidden when
// that time passes or when the request's client closes its connection (the answer could reach
// no one). A dialog request that arrives while a panel is open is answered at once with 409
// and `k_panel_busy_text`.
//
// Threads: the handlers are /api tasks on the async runtime, many at once; every file call runs
// on the blocking pool. A panel's answer may come from any thread (the main thread, for the
// shell's panels); it resumes the request on its own worker.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"

namespace zelvora_lab::api::files {

/// Largest file GET /api/file reads: the route's body cap.
inline constexpr std::uint64_t k_max_file_bytes = k_large_body_cap;

/// The panel-facing protocol of the two dialog routes.
struct PanelFilter {
    std::string name;
    std::vector<std::string> extensions; // without dots
};
struct PanelRequest {
    enum class Kind { open, save } kind = Kind::open;
    std::optional<PanelFilter> filter;
    std::string suggested_name; // save panels only
};
/// The user's answer: a chosen path, or none (cancelled, failed, hidden).
using PanelAnswer = std::function<void(std::optional<std::string>)>;

/// A native open or save panel. `show` starts one and returns at once; `answer` is called once,
/// from any thread, when the user answers. The returned function hides the panel again (its
/// answer may then never come). Both are called from runtime worker threads.
class FilePanel {
public:
    virtual ~FilePanel() = default;
    virtual std::function<void()> show(PanelRequest request, PanelAnswer answer) = 0;
};

/// The 409 reply's text for a dialog request while another panel is open.
inline constexpr const char* k_panel_busy_text = "another file panel is already open";

/// Installs the panel the dialog routes use (none: every dialog answers 204).
void set_file_panel(std::shared_ptr<FilePanel> panel);
/// How long a dialog request waits for its panel before hiding it and answering 204.
void set_panel_timeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds panel_timeout();
inline constexpr std::chrono::minutes k_default_panel_timeout{10};

/// The `forbidden_reason` of each form (see above); none when the path is accepted.
std::optional<std::string_view> forbidden_reason(std::string_view path);
/// The whole path rule; none when the path is accepted.
std::optional<std::string_view> check_safe_write_path(std::string_view path);

asio::awaitable<Response> dialog_open(Request& request);
asio::awaitable<Response> dialog_save(Request& request);
asio::awaitable<Response> file_get(Request& request);
asio::awaitable<Response> file_put(Request& request);

/// Installs the four routes on the gateway.
void register_routes();

} // namespace zelvora_lab::api::files
