#pragma once
// Holders of the toolkit's objects that other threads share. A page's call is answered from
// whichever thread ran its command, and that thread may be the last to let go of the call's
// reply and script context; their release must still run on the main thread, since the
// webview's objects (and the script engine behind a context) are not safe from any other.
//
// Threads: `shared_on_main` and the copies it hands out are safe from any thread. The object
// is destroyed on the thread that runs the toolkit's loop: at once when its last copy goes
// there, else from that loop soon after. One whose last copy goes after the loop has ended is
// not destroyed at all: the process is on its way out.
#include <glib.h>

#include <memory>
#include <utility>

namespace zelvora_lab::shell {

/// True on the thread that runs the toolkit's loop, while it runs.
inline bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default()) != FALSE;
}

/// Deletes `object` on the main thread: here when this is it, else from its loop.
template <typename T> void delete_on_main(T* object) {
    if (object == nullptr)
        return;
    if (on_main_thread()) {
        delete object;
        return;
    }
    // The source's destroy-notify runs on the loop's thread once the source has run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, object,
        +[](gpointer data) { delete static_cast<T*>(data); });
}

/// A shared `T` made from `args` whose destructor runs on the main thread, wherever its last
/// copy goes.
template <typename T, typename... Args> std::shared_ptr<T> shared_on_main(Args&&... args) {
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), &delete_on_main<T>);
}

} // namespace zelvora_lab::shell
