/*
 * Chooses the folder a save panel opens in. save_kind maps an extension to a kind, saved() records
 * a folder under that kind's name, and start_folder() looks there first, then asks the two
 * callbacks given at construction.
 */
#include "shell/panel_folders.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <utility>

namespace zelvora_lab::shell {

namespace {

struct KindRow {
    std::string_view extension;
    SaveKind kind;
};

// Extensions that share a name share one remembered folder: after an mp4 is saved, a webm starts
// in the same place.
constexpr KindRow k_kinds[] = {
    {"png", {"png", UserFolder::pictures}},  {"svg", {"svg", UserFolder::pictures}},
    {"mp4", {"video", UserFolder::videos}},  {"mov", {"video", UserFolder::videos}},
    {"webm", {"video", UserFolder::videos}}, {"json", {"bundle", UserFolder::documents}},
};

bool is_folder(const std::filesystem::path& p) {
    // With the error code, a path that can't be examined counts as no folder instead of throwing.
    std::error_code ec;
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

} // namespace

std::optional<SaveKind> save_kind(std::string_view extension) {
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& row : k_kinds) {
        if (row.extension == lower)
            return row.kind;
    }
    return std::nullopt;
}

PanelFolders::PanelFolders(
    std::function<std::optional<std::filesystem::path>(UserFolder)> user_folder,
    std::function<std::filesystem::path()> home)
    : m_user_folder(std::move(user_folder)), m_home(std::move(home)) {}

std::filesystem::path PanelFolders::start_folder(std::string_view extension) const {
    if (auto kind = save_kind(extension)) {
        // A remembered folder that has gone is skipped but not erased, so it is used again if it
        // returns.
        if (auto it = m_last.find(kind->name); it != m_last.end() && is_folder(it->second))
            return it->second;
        if (auto desktop = m_user_folder(kind->folder); desktop && is_folder(*desktop))
            return *desktop;
    }
    return m_home();
}

void PanelFolders::saved(std::string_view extension, const std::filesystem::path& path) {
    auto kind = save_kind(extension);
    // A bare file name has no parent and leaves the remembered folder as it was.
    if (!kind || !path.has_parent_path())
        return;
    m_last[std::string(kind->name)] = path.parent_path();
}

} // namespace zelvora_lab::shell
