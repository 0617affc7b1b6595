/*
 * Shows GTK's native file chooser for a request and hands the chosen path, or nothing, to the
 * request's answer function. `show` posts the work to the main thread, where `open_panel` builds
 * the chooser. Its response goes through `on_response` to `chosen`, which ends the panel or first
 * asks about replacing a file. These steps share one `Pending`, kept alive by the closures and
 * signal data that point to it. The outcome is delivered by `end`, which lets only the first one
 * through.
 */
#include "shell/gtk/file_panel.hpp"

#include <cctype>
#include <filesystem>
#include <gtk/gtk.h>
#include <string>
#include <utility>

#include "shell/command_guard.hpp"
#include "shell/gtk/gobject_ref.hpp"
#include "shell/panel_folders.hpp"

namespace zelvora_lab::shell {

namespace {

using api::files::PanelAnswer;
using api::files::PanelRequest;

// One panel's life: created, shown and ended on the main thread.
struct Pending {
    GObjectRef<GtkFileChooserNative> dialog;
    PanelAnswer answer;
    // Not an owning pointer: whoever destroys the question clears this first, so it is destroyed
    // once.
    GtkWidget* question = nullptr; // the overwrite question while it shows
    bool save = false;
    bool ended = false;
    std::shared_ptr<PanelFolders> folders; // where save panels start (main thread only)
    std::string extension;                 // of the file a save panel saves
};

// The desktop's folders as the user's settings name them, and the home folder.
std::shared_ptr<PanelFolders> make_panel_folders() {
    return std::make_shared<PanelFolders>(
        [](UserFolder f) -> std::optional<std::filesystem::path> {
            GUserDirectory which = f == UserFolder::pictures ? G_USER_DIRECTORY_PICTURES
                                   : f == UserFolder::videos ? G_USER_DIRECTORY_VIDEOS
                                                             : G_USER_DIRECTORY_DOCUMENTS;
            const char* dir = g_get_user_special_dir(which);
            // GLib gives null for a folder the user's settings do not name. The string stays
            // GLib's and is copied into the path.
            if (dir == nullptr)
                return std::nullopt;
            return std::filesystem::path(dir);
        },
        [] { return std::filesystem::path(g_get_home_dir()); });
}

// The extension of the file a save panel saves: its filter's, else its suggested name's.
std::string save_extension(const PanelRequest& request) {
    if (request.filter && !request.filter->extensions.empty())
        return request.filter->extensions.front();
    const std::string& name = request.suggested_name;
    auto dot = name.rfind('.');
    // "plan.v2.svg" gives "svg"; a name without a dot, or ending in one, gives an empty extension.
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The window the user works in: the active toplevel, else the first one shown.
GtkWindow* focused_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* chosen = nullptr;
    for (GList* it = all; it != nullptr; it = it->next) {
        auto* w = GTK_WINDOW(it->data);
        // GTK's list also holds hidden windows and popups such as menus, which make no sensible
        // parent for a dialog.
        if (!gtk_widget_get_visible(GTK_WIDGET(w)) ||
            gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL)
            continue;
        if (gtk_window_is_active(w)) {
            chosen = w;
            break;
        }
        if (chosen == nullptr)
            chosen = w;
    }
    // Frees the list's links only; the windows in it are not ours.
    g_list_free(all);
    // Null when no window is shown; the dialog is then made without a parent.
    return chosen;
}

void end(const std::shared_ptr<Pending>& pending, std::optional<std::string> path) {
    // The chooser's response, the question's answer and the hide function can each arrive here, in
    // any order; the later ones do nothing.
    if (pending->ended)
        return;
    // Set before the calls below, so that anything re-entering from them finds the panel already
    // over.
    pending->ended = true;
    if (pending->question) {
        gtk_widget_destroy(std::exchange(pending->question, nullptr));
    }
    if (pending->dialog) {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(pending->dialog.get()));
        // Breaks a cycle: the dialog's signal data holds `Pending`, and `Pending` holds the
        // dialog. Without this neither would be freed.
        pending->dialog.reset();
    }
    // Recorded before the answer below moves `path` away; a cancelled panel and an open panel
    // record nothing.
    if (path && pending->save && pending->folders)
        pending->folders->saved(pending->extension, *path);
    if (pending->answer)
        pending->answer(std::move(path));
}

// What the overwrite question's answer handler gets; freed with the question.
struct Ask {
    std::shared_ptr<Pending> pending;
    std::string path;
};

void answered(GtkDialog* d, gint response, const Ask& ask);

// Asks before a save replaces a file. GTK's own confirmation runs a nested main loop, which
// would handle page messages in the middle of this one; this question is answered from its
// "response" signal instead. Replace ends the panel with the path; Cancel shows the chooser again.
void confirm_overwrite(const std::shared_ptr<Pending>& pending, const std::string& path) {
    gchar* base = g_path_get_basename(path.c_str());
    gchar* folder = g_path_get_dirname(path.c_str());
    GtkWidget* question = gtk_message_dialog_new(
        focused_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
        "A file named \u201c%s\u201d already exists. Do you want to replace it?", base);
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(question),
        "The file already exists in \u201c%s\u201d. Replacing it will overwrite its contents.",
        folder);
    // The dialog has formatted both names into its own texts by now, so these copies can go.
    g_free(base);
    g_free(folder);
    gtk_dialog_add_button(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(question), "_Replace", GTK_RESPONSE_ACCEPT);
    // Enter picks Cancel, so a hasty key press keeps the existing file.
    gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
    g_signal_connect_data(
        question, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            caught("the overwrite question",
                   [&] { answered(d, response, *static_cast<Ask*>(data)); });
        }),
        new Ask{pending, path}, +[](gpointer data, GClosure*) { delete static_cast<Ask*>(data); },
        GConnectFlags(0));
    // Lets `end` take the question down when the panel is hidden while it shows.
    pending->question = question;
    gtk_widget_show(question);
}

void answered(GtkDialog* d, gint response, const Ask& ask) {
    // Both fields are copied out because destroying the dialog below frees the `Ask` they live in.
    auto pending = ask.pending;
    std::string path = ask.path;
    // Cleared before `end` can run, which would otherwise destroy the same widget again.
    pending->question = nullptr;
    gtk_widget_destroy(GTK_WIDGET(d)); // frees `ask`
    if (pending->ended)
        return;
    // Any other response counts as Cancel, including the one GTK sends when the question is closed
    // by Esc or its window button.
    if (response == GTK_RESPONSE_ACCEPT)
        end(pending, std::move(path));
    else if (pending->dialog) {
        // Back to the chooser, where the user was.
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(pending->dialog.get()), path.c_str());
        // A native dialog is no longer visible once it has responded, so going back means showing
        // it again; its filter and signal handler are still in place.
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog.get()));
    }
}

void chosen(GtkNativeDialog* dialog, gint response, const std::shared_ptr<Pending>& pending) {
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Null when the choice has no local path; `path` then stays empty and the panel ends as if
        // cancelled.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = std::string(name);
            g_free(name);
        }
    }
    // The panel stays unended here: `answered` decides later whether it ends with this path or the
    // chooser comes back.
    if (path && pending->save && g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
        confirm_overwrite(pending, *path);
        return;
    }
    end(pending, std::move(path));
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // A copy, so that `Pending` outlives the signal data, which may be freed when `end` releases
    // the dialog.
    auto pending = *static_cast<std::shared_ptr<Pending>*>(data);
    caught("a file panel's answer", [&] { chosen(dialog, response, pending); });
}

void open_panel(const std::shared_ptr<Pending>& pending, const PanelRequest& request) {
    bool save = request.kind == PanelRequest::Kind::save;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        save ? "Save File" : "Open File", focused_window(),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        save ? "_Save" : "_Open", "_Cancel");
    if (dialog == nullptr) {
        end(pending, std::nullopt);
        return;
    }
    // A native dialog is a plain GObject, not a floating widget, so the reference returned by
    // `_new` is ours to adopt.
    pending->dialog = GObjectRef<GtkFileChooserNative>::adopt(dialog);
    pending->save = save;
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Offers local files only, because the answer is a filesystem path.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (save) { // an existing file is confirmed in on_response
        pending->extension = save_extension(request);
        if (pending->folders) {
            const auto folder = pending->folders->start_folder(pending->extension);
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        }
        gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    }
    if (request.filter) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, request.filter->name.c_str());
        // Patterns in one filter are alternatives: with "jpg" and "jpeg" the chooser lists files
        // of both kinds.
        for (const auto& ext : request.filter->extensions)
            gtk_file_filter_add_pattern(filter, case_free_pattern(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // the chooser takes the reference
    }
    // The connection owns a heap copy of the shared pointer and deletes it when the dialog goes,
    // so `Pending` lives for as long as a response can come.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<Pending>(pending),
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

class GtkFilePanel final : public api::files::FilePanel {
public:
    explicit GtkFilePanel(Shell& shell) : m_shell(shell) {}

    std::function<void()> show(PanelRequest request, PanelAnswer answer) override {
        auto pending = std::make_shared<Pending>();
        pending->answer = std::move(answer);
        // The same `PanelFolders` serves all panels of this object, so what one save records is
        // there for the next.
        pending->folders = m_folders;
        m_shell.post_main(
            [pending, request = std::move(request)] { open_panel(pending, request); });
        // The hide function keeps `Pending` alive but holds the shell by plain pointer, so it must
        // not be called once the shell is gone.
        Shell* shell = &m_shell;
        return [shell, pending] { shell->post_main([pending] { end(pending, std::nullopt); }); };
    }

private:
    Shell& m_shell;
    // Touched on the main thread only, by the panels' own steps.
    std::shared_ptr<PanelFolders> m_folders = make_panel_folders();
};

} // namespace

std::string case_free_pattern(std::string_view extension) {
    std::string out = "*.";
    for (char c : extension) {
        // `isalpha` and its kin are undefined for negative values, which a plain char has for
        // bytes above 127 where it is signed.
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Inside brackets a glob sign stands for itself: "a?b" gives "*.[aA][?][bB]".
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::shared_ptr<api::files::FilePanel> make_gtk_file_panel(Shell& shell) {
    return std::make_shared<GtkFilePanel>(shell);
}

} // namespace zelvora_lab::shell
