/*
 * Decides whether the web engine is told to paint on the CPU, by looking for a render node that
 * opens, and records the decision in the process environment. The probe and the decision are
 * separate functions without shared state; prefer_cpu_painting_without_gpu joins them and stores
 * the result in g_choice, a plain variable without locking.
 */
#include "platform/paint_mode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zelvora_lab::platform {

namespace {
PaintChoice g_choice = PaintChoice::kept;

bool is_render_node_name(const char* name) {
    constexpr std::size_t prefix = 7; // "renderD"
    // The comparison comes first so that name[prefix] is read only when seven characters matched.
    // "renderD128" passes; "renderD", "renderD12a" and "card0" do not.
    if (std::strncmp(name, "renderD", prefix) != 0 || name[prefix] == '\0')
        return false;
    for (const char* p = name + prefix; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}
} // namespace

bool has_gpu_render_node(const std::string& dri_dir) {
    DIR* dir = ::opendir(dri_dir.c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        if (!is_render_node_name(entry->d_name))
            continue;
        const std::string path = dri_dir + "/" + entry->d_name;
        // Opening is the real test: a node this process may not open does not count, and the
        // search goes on with the next entry.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            ::close(fd);
            found = true;
        }
    }
    ::closedir(dir);
    return found;
}

PaintChoice choose_painting(const char* current_value, bool render_node) {
    if (current_value != nullptr)
        return PaintChoice::kept;
    return render_node ? PaintChoice::gpu : PaintChoice::cpu;
}

PaintChoice prefer_cpu_painting_without_gpu() {
    const char* current = std::getenv(k_cpu_painting_env);
    // With the variable set, the directory is not probed at all; the false passed instead has no
    // effect, because choose_painting returns kept first.
    g_choice = choose_painting(current, current == nullptr && has_gpu_render_node());
    if (g_choice == PaintChoice::cpu)
        ::setenv(k_cpu_painting_env, "1", 0);
    return g_choice;
}

PaintChoice painting_choice() {
    return g_choice;
}

const char* to_string(PaintChoice choice) {
    switch (choice) {
    case PaintChoice::gpu:
        return "gpu";
    case PaintChoice::cpu:
        return "cpu";
    case PaintChoice::kept:
        break;
    }
    return "kept";
}

} // namespace zelvora_lab::platform
