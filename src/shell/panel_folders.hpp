#pragma once
// Where a save panel starts: in the folder last used for its kind of file, and the first time in
// the desktop's own folder for that kind (Pictures for PNG and SVG stills, Videos for
// recordings, Documents for preset bundles), or the home folder where the desktop names none.
// The kind is read from the file's extension; a file of no known kind starts in the home
// folder and is not remembered. Folders are remembered for the process only.
//
// Threads: one owner (the shell's file panel, on the main thread); not locked.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora_lab::shell {

/// The desktop's folders a panel may start in.
enum class UserFolder { pictures, videos, documents };

/// The kind of a saved file and its desktop folder, by extension (any case); none when the
/// extension names no kind.
struct SaveKind {
    std::string_view name; // "png", "svg", "video", "bundle"
    UserFolder folder;
};
std::optional<SaveKind> save_kind(std::string_view extension);

class PanelFolders {
public:
    /// `user_folder` answers the desktop's folder (none where unset); `home` the home folder.
    PanelFolders(std::function<std::optional<std::filesystem::path>(UserFolder)> user_folder,
                 std::function<std::filesystem::path()> home);

    /// The folder a save panel for a file with `extension` opens in: the one remembered for its
    /// kind, else its desktop folder, else the home folder; a folder no longer there is passed
    /// over.
    std::filesystem::path start_folder(std::string_view extension) const;

    /// The user saved `path`: its folder is the one its kind opens in from now on.
    void saved(std::string_view extension, const std::filesystem::path& path);

private:
    std::function<std::optional<std::filesystem::path>(UserFolder)> m_user_folder;
    std::function<std::filesystem::path()> m_home;
    std::map<std::string, std::filesystem::path, std::less<>> m_last; // kind -> folder
};

} // namespace zelvora_lab::shell
