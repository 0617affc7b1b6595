// The menu bar every window shows: built from the application's tree, one row per entry; the
// check items' marks kept in step across windows; clicks of the program's own items go to the
// application's click handler.
#include <memory>
#include <string>

#include "shell/command_guard.hpp"
#include "shell/gtk/option_menu.hpp"
#include "shell/gtk/window.hpp"

namespace zelvora_lab::shell {

/// A check item: one widget per window; setting it from code blocks the toggle handler.
struct GtkShell::Check final : CheckItem {
    // A plain pointer, so holding a Check does not keep the shell alive; `set_checked` must not be
    // called once the shell is gone.
    GtkShell* shell = nullptr;
    std::string id;
    Result<void> set_checked(bool on) override {
        GtkShell* sh = shell;
        // Captures the shell and a copy of the id rather than `this`, so a posted call still works
        // if the last holder drops the Check first.
        auto apply = [sh, item = id, on] { sh->show_check(item, on, nullptr); };
        // The context has an owner while the loop runs, so a call from the loop's thread takes
        // effect at once. Before the loop starts, or from another thread, the change is queued
        // through `post_main`.
        if (g_main_context_is_owner(g_main_context_default()))
            apply();
        else
            sh->post_main(apply);
        // Success here can mean just "queued": after a posted call the mark may not have changed
        // yet.
        return {};
    }
};

namespace {

using Window = GtkShell::Window;

void edit(Window& w, const char* command) {
    webkit_web_view_execute_editing_command(w.view(), command);
}

// The platform's standard items: the toolkit's own label, accelerator and action for each.
struct StandardItem {
    menu::Standard standard;
    const char* text;
    const char* accel;
    void (*act)(Window& w);
};

constexpr StandardItem k_standard_items[] = {
    {menu::Standard::hide, "Hide Zelvora Lab", "<Primary>h",
     [](Window& w) { gtk_window_iconify(GTK_WINDOW(w.window)); }},
    {menu::Standard::cut, "Cut", "<Primary>x",
     [](Window& w) { edit(w, WEBKIT_EDITING_COMMAND_CUT); }},
    {menu::Standard::copy, "Copy", "<Primary>c",
     [](Window& w) { edit(w, WEBKIT_EDITING_COMMAND_COPY); }},
    {menu::Standard::paste, "Paste", "<Primary>v",
     [](Window& w) { edit(w, WEBKIT_EDITING_COMMAND_PASTE); }},
    {menu::Standard::select_all, "Select All", "<Primary>a",
     [](Window& w) { edit(w, WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
};

// Null for a value with no row in the table. Callers must cope: `menu_item` then shows an empty
// label, and `standard_activated` does nothing.
const StandardItem* standard_item(menu::Standard s) {
    for (const auto& row : k_standard_items) {
        if (row.standard == s)
            return &row;
    }
    return nullptr;
}

// What an item's signal handler gets: its window and entry, freed with the handler.
struct ItemCtx {
    // Not owned: the window has to outlive the item whose handler holds this context.
    Window* w;
    std::string id;
    const StandardItem* standard;
};

void free_ctx(gpointer data, GClosure*) {
    delete static_cast<ItemCtx*>(data);
}

// Each connection gets its own context, which GLib frees through `free_ctx` when the handler is
// disconnected or the item is destroyed. The returned handler id is what lets `show_check` block a
// check item's handler.
gulong connect_item(GtkWidget* item, const char* signal, GCallback cb, Window& w,
                    const menu::Entry& e) {
    return g_signal_connect_data(item, signal, cb, new ItemCtx{&w, e.id, standard_item(e.standard)},
                                 free_ctx, GConnectFlags(0));
}

void add_accel(Window& w, GtkWidget* item, const std::string& accel) {
    if (accel.empty())
        return;
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accel.c_str(), &key, &mods);
    // A key of zero is how GTK reports text it cannot parse; the item then stays usable by mouse,
    // without a shortcut.
    if (!key)
        return;
    gtk_widget_add_accelerator(item, "activate", w.accel.get(), key, mods, GTK_ACCEL_VISIBLE);
    // The toolkit takes a shortcut only from an item on screen; the menu bar is hidden in full
    // screen, and its shortcuts act there all the same while the window shows.
    g_signal_connect(item, "can-activate-accel",
                     G_CALLBACK(+[](GtkWidget* widget, guint, gpointer data) -> gboolean {
                         auto* win = static_cast<Window*>(data);
                         return gtk_widget_is_sensitive(widget) &&
                                gtk_widget_get_mapped(win->window);
                     }),
                     &w);
}

void own_item_activated(GtkMenuItem*, gpointer data) {
    caught("a menu click", [&] {
        auto* c = static_cast<ItemCtx*>(data);
        GtkShell* sh = c->w->shell;
        // Ending the window destroys the item and frees its context, so the id handed on must be a
        // copy and not a reference into `c`.
        std::string id = c->id; // the handler may end the window
        sh->menu_clicked(id);
    });
}

void check_toggled(GtkCheckMenuItem* item, gpointer data) {
    caught("a menu check", [&] {
        auto* c = static_cast<ItemCtx*>(data);
        // `menu_toggled` does not test for exit itself, unlike `menu_clicked`, so the test has to
        // come before the call.
        if (!c->w->shell->exiting())
            c->w->shell->menu_toggled(*c->w, c->id, gtk_check_menu_item_get_active(item));
    });
}

void standard_activated(GtkMenuItem*, gpointer data) {
    caught("a standard menu item", [&] {
        auto* c = static_cast<ItemCtx*>(data);
        if (c->standard)
            c->standard->act(*c->w);
    });
}

} // namespace

Result<std::vector<std::pair<std::string, std::shared_ptr<CheckItem>>>>
GtkShell::set_menu(const std::vector<menu::Submenu>& tree, MenuClick on_click) {
    // Check every accelerator before anything is built.
    for (const auto& sub : tree) {
        // A bad accelerator returns from here with the previous menu, click handler and check
        // states still in place.
        for (const auto& e : sub.entries) {
            if (e.accel.empty())
                continue;
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(e.accel.c_str(), &key, &mods);
            if (key == 0)
                return fail("gtk_accelerator_parse failed for \"" + e.accel + "\"");
        }
    }
    m_menu = tree;
    m_menu_click = std::move(on_click);
    std::vector<std::pair<std::string, std::shared_ptr<CheckItem>>> out;
    for (const auto& sub : tree) {
        for (const auto& e : sub.entries) {
            if (e.kind != menu::Kind::check)
                continue;
            auto c = std::make_shared<Check>();
            c->shell = this;
            c->id = e.id;
            m_checks[e.id] = c;
            // Check items start unmarked after every `set_menu`, even where the same id was marked
            // in the menu before.
            m_check_state[e.id] = false;
            out.emplace_back(e.id, c);
        }
    }
    // Runs last because `build_menu_bar` reads `m_menu` and `m_check_state`, which must already
    // hold the new tree.
    for (auto& [label, w] : m_windows)
        build_menu_bar(*w);
    return out;
}

void GtkShell::show_check(const std::string& id, bool on, const Window* except) {
    // Recorded even when no window has the item, since `menu_item` reads this state when it builds
    // a bar. An id set to true while there are no windows thus appears marked in a bar built
    // later.
    m_check_state[id] = on;
    for (auto& [label, w] : m_windows) {
        if (w.get() == except)
            continue;
        auto it = w->checks.find(id);
        if (it == w->checks.end())
            continue;
        // Setting the mark emits "toggled" if it changes. Unblocked, that would reach
        // `menu_toggled` and run the click handler as if the user had clicked in this window too.
        g_signal_handler_block(it->second.first, it->second.second);
        gtk_check_menu_item_set_active(it->second.first, on);
        g_signal_handler_unblock(it->second.first, it->second.second);
    }
}

void GtkShell::menu_clicked(const std::string& id) {
    if (!exiting() && m_menu_click)
        m_menu_click(id);
}

// GTK has already flipped the clicked item, so the source window is skipped. With windows A and B,
// a click in A stores the new state, sets B's mark silently and runs the click handler once.
void GtkShell::menu_toggled(Window& source, const std::string& id, bool active) {
    // Keep every window's mark in step with the one that was clicked.
    show_check(id, active, &source);
    if (m_menu_click)
        m_menu_click(id);
}

GtkWidget* GtkShell::menu_item(Window& w, const menu::Entry& e) {
    switch (e.kind) {
    case menu::Kind::separator:
        return gtk_separator_menu_item_new();
    case menu::Kind::item: {
        GtkWidget* item = gtk_menu_item_new_with_label(e.text.c_str());
        add_accel(w, item, e.accel);
        connect_item(item, "activate", to_cb(own_item_activated), w, e);
        return item;
    }
    case menu::Kind::check: {
        GtkWidget* item = gtk_check_menu_item_new_with_label(e.text.c_str());
        // Set before the handler is connected, so restoring a stored mark does not count as a
        // click. An id with no stored state is inserted as false.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), m_check_state[e.id]);
        gulong handler = connect_item(item, "toggled", to_cb(check_toggled), w, e);
        w.checks[e.id] = {GTK_CHECK_MENU_ITEM(item), handler};
        return item;
    }
    case menu::Kind::standard: {
        const StandardItem* row = standard_item(e.standard);
        GtkWidget* item = gtk_menu_item_new_with_label(row ? row->text : "");
        add_accel(w, item, row ? row->accel : "");
        connect_item(item, "activate", to_cb(standard_activated), w, e);
        return item;
    }
    }
    return gtk_separator_menu_item_new();
}

void GtkShell::build_menu_bar(Window& w) {
    // Destroying the old bar destroys its items and frees their contexts. The two maps hold bare
    // pointers to those items, so they must be emptied before anything looks an item up again.
    if (w.menubar)
        gtk_widget_destroy(w.menubar);
    w.checks.clear();
    w.items.clear();
    w.menubar = gtk_menu_bar_new();
    for (const auto& sub : m_menu) {
        GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
        GtkWidget* menu_widget = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu_widget), w.accel.get());
        redraw_windows_when_closed(menu_widget);
        for (const auto& e : sub.entries) {
            GtkWidget* item = menu_item(w, e);
            // Entries without an id cannot be found by `activate_menu_item`; if an id is repeated,
            // the last entry built is the one found.
            if (!e.id.empty())
                w.items[e.id] = item;
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu_widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(w.menubar), top);
    }
    gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
    gtk_widget_show_all(w.menubar);
    // Must follow `gtk_widget_show_all`, which would otherwise bring the bar back on screen in a
    // full-screen window.
    if (w.fullscreen)
        gtk_widget_hide(w.menubar);
}

Result<void> GtkShell::activate_menu_item(std::string_view label, std::string_view id) {
    auto found = window_labelled(m_windows, label);
    if (!found)
        return fail(found.error());
    auto item = (*found)->items.find(std::string(id));
    if (item == (*found)->items.end())
        return fail("no menu item " + std::string(id));
    // Emits "activate", so the same handlers run as for a user's click; a check item flips its
    // mark and goes through `check_toggled`. The handler has run by the time this returns.
    gtk_menu_item_activate(GTK_MENU_ITEM(item->second));
    return {};
}

} // namespace zelvora_lab::shell
