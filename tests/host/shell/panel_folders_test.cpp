// Where a save panel starts: the kind of file by its extension, the desktop's folder the first
// time, the home folder where that is unset or gone, and the folder last saved in after that.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "shell/panel_folders.hpp"
#include "support/temp_env.hpp"

namespace {

namespace fs = std::filesystem;
using zelvora_lab::shell::PanelFolders;
using zelvora_lab::shell::save_kind;
using zelvora_lab::shell::UserFolder;

// Checks how a file extension is mapped to a kind, and how that kind then picks the folder a save
// panel opens in. The extension must match as a whole, in any case, so "pngx" has no kind. The
// second test walks one PanelFolders object through a sequence of saves and vanished folders, so
// its steps depend on their order.
TEST(SaveKind, ByExtensionInAnyCase) {
    struct Row {
        const char* ext;
        const char* kind; // nullptr: none
    };
    const Row rows[] = {{"png", "png"},   {"PNG", "png"},    {"svg", "svg"},     {"mp4", "video"},
                        {"MOV", "video"}, {"webm", "video"}, {"json", "bundle"}, {"md", nullptr},
                        {"", nullptr},    {"pngx", nullptr}};
    for (const auto& r : rows) {
        auto k = save_kind(r.ext);
        if (!r.kind) {
            EXPECT_FALSE(k) << r.ext;
        } else {
            // An assertion that stops the test, because the next line reads through k.
            ASSERT_TRUE(k) << r.ext;
            EXPECT_EQ(k->name, r.kind) << r.ext;
        }
    }
    EXPECT_EQ(save_kind("png")->folder, UserFolder::pictures);
    EXPECT_EQ(save_kind("webm")->folder, UserFolder::videos);
    EXPECT_EQ(save_kind("json")->folder, UserFolder::documents);
}

// The order tried for a kind is the folder last saved in, then the desktop's folder, then home,
// and a folder that does not exist is passed over.
TEST(PanelFolders, DesktopFolderFirstThenTheLastOneOfEachKind) {
    zl_test::TempDir dir;
    const fs::path home = dir.path() / "home", pictures = home / "Pictures",
                   videos = home / "Videos", work = home / "work";
    // Documents is left out on purpose: the desktop names it below but it is not on disk, which is
    // what sends "json" to the home folder.
    for (const auto& p : {pictures, videos, work})
        fs::create_directories(p);
    std::map<UserFolder, fs::path> desktop{{UserFolder::pictures, pictures},
                                           {UserFolder::videos, videos},
                                           {UserFolder::documents, home / "Documents"}};
    // Both callbacks capture by reference, so a later change to the map is seen by the same
    // object. The map and the paths are declared before it and so outlive it.
    PanelFolders folders(
        [&](UserFolder f) -> std::optional<fs::path> {
            auto it = desktop.find(f);
            if (it == desktop.end())
                return std::nullopt;
            return it->second;
        },
        [&] { return home; });

    EXPECT_EQ(folders.start_folder("png"), pictures);
    EXPECT_EQ(folders.start_folder("svg"), pictures);
    EXPECT_EQ(folders.start_folder("mp4"), videos);
    EXPECT_EQ(folders.start_folder("json"), home) << "a desktop folder that is not there";
    EXPECT_EQ(folders.start_folder("md"), home) << "no kind";

    // The path is that of the saved file, and what is remembered is its parent folder. The files
    // themselves are never created; only the folder has to exist.
    folders.saved("PNG", work / "still.png");
    folders.saved("webm", work / "take.webm");
    folders.saved("md", work / "report.md");
    EXPECT_EQ(folders.start_folder("png"), work);
    EXPECT_EQ(folders.start_folder("svg"), pictures) << "each kind keeps its own";
    EXPECT_EQ(folders.start_folder("mov"), work) << "every video format is one kind";
    EXPECT_EQ(folders.start_folder("md"), home) << "a file of no kind is not remembered";

    // "svg" has no saved folder of its own, so it loses its only candidate here and falls back to
    // home.
    desktop.erase(UserFolder::pictures);
    EXPECT_EQ(folders.start_folder("svg"), home) << "no desktop folder set";
    fs::remove_all(work);
    // Home and not Pictures, because the desktop entry for pictures was erased above.
    EXPECT_EQ(folders.start_folder("png"), home) << "a remembered folder that has gone";
    // The video kind had also remembered the removed folder, but its desktop folder still exists,
    // so the search stops there before home.
    EXPECT_EQ(folders.start_folder("mp4"), videos);
}

} // namespace
