// The GTK open and save panels under the test display, without a desktop portal: a
// case-free extension filter, the question before a save replaces a file, cancel and hide, and
// the folder each kind of save panel starts in.
#include "shell_harness.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include "shell/gtk/file_panel.hpp"
#include "support/temp_env.hpp"

namespace {

using namespace zl_gui;
namespace files = zl::api::files;
namespace fs = std::filesystem;

// The toplevel of a type the test waits for, or nullptr.
template <typename Check> GtkWindow* find_toplevel(Check is) {
    // Hidden windows don't count, so a dialog that has been closed but not yet destroyed is
    // already gone for the steps below. If several match, the last in the list wins.
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it != nullptr; it = it->next) {
        if (is(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
            found = GTK_WINDOW(it->data);
    }
    // Frees the list cells alone; the windows still belong to GTK, and the returned pointer is
    // borrowed. The callers look the window up again on each poll instead of keeping it.
    g_list_free(all);
    return found;
}
GtkWindow* chooser() {
    return find_toplevel([](gpointer w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
}
// The question before a replacement is a message dialog with a toplevel of its own, so it can be
// told from the chooser while both are on screen.
GtkWindow* question() {
    return find_toplevel([](gpointer w) { return GTK_IS_MESSAGE_DIALOG(w); });
}
std::string chosen_name(GtkWindow* w) {
    // GTK hands over a new string, or null while nothing is chosen. Null becomes an empty string,
    // which can't equal the full paths the steps wait for.
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
    std::string out = name ? name : "";
    g_free(name);
    return out;
}
bool passes(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    // Tells GTK which fields of the record are filled in. Patterns are matched against the display
    // name, so no real file is needed for the check.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

TEST(FilePanelPatterns, IgnoreCase) {
    EXPECT_EQ(zl::shell::case_free_pattern("svg"), "*.[sS][vV][gG]");
    // A digit has no second case, so "4" stays outside the brackets.
    EXPECT_EQ(zl::shell::case_free_pattern("mp4"), "*.[mM][pP]4");
}

TEST(FilePanel, OpensCaseFreeMatchesAsksBeforeReplacingAndCancels) {
    // Set before the panel is made, so that GTK shows its own dialog inside this process, where
    // chooser() can find it. A portal's dialog would belong to another process.
    zl_test::ScopedEnv portal("GTK_USE_PORTAL", "0");
    zl_test::TempDir dir;
    zl_test::write_file(dir.path() / "Logo.SVG", "<svg/>");
    zl_test::write_file(dir.path() / "notes.txt", "x");
    zl_test::write_file(dir.path() / "existing.json", "{}");
    Harness h;
    auto panel = zl::shell::make_gtk_file_panel(h.shell);

    // Holds one entry per finished panel in the order they were shown: open, save, cancelled,
    // hidden. Its size also tells the steps below whether the current panel has answered.
    std::vector<std::optional<std::string>> answers;
    auto record = [&answers](std::optional<std::string> path) { answers.push_back(path); };
    int step = 0;
    bool filter_ok = false;
    std::string question_text;
    std::function<void()> hide;
    const std::string logo = (dir.path() / "Logo.SVG").string();
    const std::string existing = (dir.path() / "existing.json").string();

    int code = h.run(
        [&] {
            files::PanelRequest open;
            open.filter = files::PanelFilter{"SVG image", {"svg"}};
            panel->show(open, record);
            // A small state machine driven by polling: a call does at most one step and returns,
            // which lets the GTK main loop act on it before the next look. A step whose window
            // isn't there yet leaves the number as it is and is tried again. Returning true ends
            // the run.
            h.exit_when([&]() -> bool {
                switch (step) {
                case 0: // the open panel: its filter takes "Logo.SVG", and the file can be chosen
                    if (GtkWindow* w = chooser()) {
                        auto* f = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(w));
                        filter_ok = f && passes(f, "Logo.SVG") && passes(f, "a.svg") &&
                                    !passes(f, "notes.txt");
                        // The chooser selects the file some time later, after loading its folder.
                        // Step 1 therefore waits until it reports this path before it accepts.
                        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(w), logo.c_str());
                        step = 1;
                    }
                    return false;
                case 1:
                    if (GtkWindow* w = chooser(); w && chosen_name(w) == logo) {
                        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
                        step = 2;
                    }
                    return false;
                case 2: { // a save over an existing file
                    // Waits for the window to go as well as for the answer; otherwise step 3 could
                    // take the old open panel for the new save panel.
                    if (answers.size() < 1 || chooser())
                        return false;
                    files::PanelRequest save;
                    save.kind = files::PanelRequest::Kind::save;
                    save.suggested_name = "existing.json";
                    save.filter = files::PanelFilter{"json", {"json"}};
                    panel->show(save, record);
                    step = 3;
                    return false;
                }
                case 3:
                    if (GtkWindow* w = chooser()) {
                        // Moves the panel to the folder that holds a file of the suggested name.
                        // The name field keeps "existing.json", so the full path becomes that of
                        // the existing file and accepting it must raise the question.
                        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(w),
                                                            dir.path().c_str());
                        step = 4;
                    }
                    return false;
                case 4:
                    if (GtkWindow* w = chooser(); w && chosen_name(w) == existing) {
                        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
                        step = 5;
                    }
                    return false;
                case 5: // first asked: Cancel goes back to the chooser
                    if (GtkWindow* q = question()) {
                        // Reading a string property gives a copy that the caller has to free,
                        // hence the g_free once the text is kept.
                        gchar* text = nullptr;
                        g_object_get(q, "text", &text, nullptr);
                        question_text = text ? text : "";
                        g_free(text);
                        gtk_dialog_response(GTK_DIALOG(q), GTK_RESPONSE_CANCEL);
                        step = 6;
                    }
                    return false;
                case 6:
                    // Still one answer means that cancelling the question answered nothing. The
                    // chooser must also be back with the same name, so the user could pick another
                    // one or accept again.
                    if (GtkWindow* w = chooser();
                        w && !question() && answers.size() == 1 && chosen_name(w) == existing) {
                        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
                        step = 7;
                    }
                    return false;
                case 7: // asked again: Replace answers the path
                    if (GtkWindow* q = question()) {
                        gtk_dialog_response(GTK_DIALOG(q), GTK_RESPONSE_ACCEPT);
                        step = 8;
                    }
                    return false;
                case 8: // a cancelled panel, then one hidden from outside
                    // The second answer and a closed chooser show that the replacement went
                    // through, so the next chooser seen is a new one.
                    if (answers.size() < 2 || chooser())
                        return false;
                    panel->show(files::PanelRequest{}, record);
                    step = 9;
                    return false;
                case 9:
                    if (GtkWindow* w = chooser()) {
                        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
                        step = 10;
                    }
                    return false;
                case 10:
                    if (answers.size() < 3)
                        return false;
                    // Showing a panel returns a function that closes it from outside. It is kept
                    // until the chooser is visible, so that step 11 hides a panel that is really
                    // open.
                    hide = panel->show(files::PanelRequest{}, record);
                    step = 11;
                    return false;
                case 11:
                    if (chooser()) {
                        hide();
                        step = 12;
                    }
                    return false;
                default:
                    // Hiding has to answer too, with no path, which makes the fourth entry.
                    // Waiting for the window to go proves that it was closed and not just
                    // answered.
                    return answers.size() == 4 && !chooser();
                }
            });
        },
        60000);
    // A run that ends by its time limit leaves the step number as the clue to which window or
    // answer didn't come.
    EXPECT_EQ(code, 0) << "stopped at step " << step;
    EXPECT_TRUE(filter_ok);
    // Stops the test before the indexed reads below if an answer is missing or one came twice.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], logo);
    EXPECT_EQ(answers[1], existing);
    EXPECT_NE(question_text.find("existing.json"), std::string::npos) << question_text;
    EXPECT_NE(question_text.find("already exists"), std::string::npos) << question_text;
    EXPECT_EQ(answers[2], std::nullopt);
    EXPECT_EQ(answers[3], std::nullopt);
}

// Each save panel opens in the desktop's folder for its kind the first time, then in the folder
// the last file of that kind was saved in.
TEST(FilePanel, SavePanelsStartInTheDesktopFolderThenTheLastOneOfTheirKind) {
    zl_test::ScopedEnv portal("GTK_USE_PORTAL", "0");
    zl_test::TempDir dir;
    const fs::path pictures = dir.path() / "Pictures", videos = dir.path() / "Videos",
                   documents = dir.path() / "Documents", work = dir.path() / "work";
    for (const auto& p : {pictures, videos, documents, work})
        fs::create_directories(p);
    // GLib reads the desktop's folders from this file in the configuration folder, so the test
    // decides where they are and the real ones of the account stay out of it.
    zl_test::write_file(dir.path() / "config" / "user-dirs.dirs",
                        "XDG_PICTURES_DIR=\"" + pictures.string() + "\"\nXDG_VIDEOS_DIR=\"" +
                            videos.string() + "\"\nXDG_DOCUMENTS_DIR=\"" + documents.string() +
                            "\"\n");
    zl_test::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
    // GLib caches these folders for the process. The reload has to follow the change of
    // XDG_CONFIG_HOME, or paths read earlier could still be used.
    g_reload_user_special_dirs_cache();
    Harness h;
    // One panel object serves all six saves, so what is remembered from one can show in the next.
    auto panel = zl::shell::make_gtk_file_panel(h.shell);

    struct Save {
        const char* name; // the suggested name; the filter is its extension
        fs::path starts_in;
        fs::path saved_in;
    };
    // "still.png" starts in Pictures and is saved in work, so "again.png" must start in work.
    // "vector.svg" then starts in Pictures again, which shows that the folder is remembered for
    // each kind and not shared between the two picture formats. The two json files repeat the
    // pattern from Documents.
    const std::vector<Save> saves = {
        {"still.png", pictures, work},    {"again.png", work, work},
        {"vector.svg", pictures, work},   {"take.webm", videos, videos},
        {"bundle.json", documents, work}, {"bundle2.json", work, work},
    };
    std::vector<std::optional<std::string>> answers;
    std::vector<std::string> started;
    // Equal to the number of answers when no panel is waiting, and one more while a panel is open.
    // That comparison alone decides between showing the next panel and driving the current one.
    std::size_t shown = 0;
    bool chose = false;
    int code = h.run(
        [&] {
            h.exit_when([&]() -> bool {
                if (answers.size() == saves.size())
                    return !chooser();
                if (shown == answers.size()) { // the previous panel answered: the next one
                    // The last panel may have answered while its window is still visible; showing
                    // the next one now could mix the two up.
                    if (chooser())
                        return false;
                    // The index moves on here, so the polls that drive this panel find its row at
                    // shown - 1.
                    const Save& s = saves[shown++];
                    files::PanelRequest save;
                    save.kind = files::PanelRequest::Kind::save;
                    save.suggested_name = s.name;
                    // The extension comes with its dot, ".png", and the filter takes it without:
                    // "png".
                    std::string ext = fs::path(s.name).extension().string().substr(1);
                    save.filter = files::PanelFilter{ext, {ext}};
                    panel->show(save, [&answers](std::optional<std::string> p) {
                        answers.push_back(std::move(p));
                    });
                    chose = false;
                    return false;
                }
                GtkWindow* w = chooser();
                if (!w)
                    return false;
                const Save& s = saves[shown - 1];
                const std::string target = (s.saved_in / s.name).string();
                // Accepting waits for the full path because the folder and the name set below take
                // effect later. An early accept could save under the folder the panel started in.
                if (chose) { // the chooser takes the name a moment later
                    if (chosen_name(w) == target)
                        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
                    return false;
                }
                gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w));
                if (!folder) // still loading
                    return false;
                // Recorded before the test moves the panel, so it is the folder the panel picked
                // by itself.
                started.emplace_back(folder);
                g_free(folder);
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(w), s.saved_in.c_str());
                gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(w), s.name);
                // Keeps later polls of the same panel from recording a second folder, so there is
                // one entry in started for each save.
                chose = true;
                return false;
            });
        },
        60000);
    EXPECT_EQ(code, 0) << "answers " << answers.size() << " shown " << shown;
    // The loop below indexes started by the rows of the table, so the lengths must agree first.
    ASSERT_EQ(started.size(), saves.size());
    for (std::size_t i = 0; i < saves.size(); ++i) {
        EXPECT_EQ(fs::path(started[i]), saves[i].starts_in) << saves[i].name;
        EXPECT_EQ(answers[i], (saves[i].saved_in / saves[i].name).string()) << saves[i].name;
    }
}

} // namespace
