#include "shell/gtk/option_menu.hpp"

#include <gtk/gtk.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/log_init.hpp"
#include "shell/command_guard.hpp"
#include "shell/gtk/gobject_ref.hpp"

namespace zelvora_lab::shell {

namespace {

// One open popup: the page's option menu and the toolkit menu that shows it. Freed when the
// toolkit menu is destroyed.
struct Popup {
    GObjectRef<WebKitOptionMenu> options;
    GtkWidget* menu = nullptr;
    gulong close_handler = 0;
    bool closed = false;
    bool picked = false;  // a row was chosen
    std::string typed;    // the letters typed so far, case-folded
    guint32 typed_at = 0; // the time of the last of them (the event's, in ms)
    ~Popup() {
        if (close_handler)
            g_signal_handler_disconnect(options.get(), close_handler);
    }
};

// What an item's handler gets: its popup and its index in the option menu.
struct ItemCtx {
    Popup* popup;
    guint index;
};

// The page closed the select (or the shell did, below): the toolkit menu goes, once.
void finish(Popup* p) {
    if (p->closed)
        return;
    p->closed = true;
    log_init::debug("zelvora_lab::shell", "option menu closed", {{"picked", p->picked}});
    if (p->close_handler)
        g_signal_handler_disconnect(p->options.get(), std::exchange(p->close_handler, 0));
    gtk_menu_popdown(GTK_MENU(p->menu));
    // Not destroyed here: an item's "activate" may still be on its way down this stack.
    GtkWidget* menu = p->menu;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            gtk_widget_destroy(GTK_WIDGET(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(menu), g_object_unref);
}

void item_activated(GtkMenuItem*, gpointer data) {
    caught("an option menu item", [&] {
        auto* c = static_cast<ItemCtx*>(data);
        if (!c->popup->closed) {
            c->popup->picked = true;
            webkit_option_menu_activate_item(c->popup->options.get(), c->index);
        }
    });
}

// The user chose an item or dismissed the menu. The toolkit deactivates the menu before it
// activates the chosen item, so the page is told of the end only once that item has reached it.
// The idle holds a reference of the menu, which keeps its popup record.
void menu_deactivated(GtkMenuShell* menu, gpointer) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            caught("an option menu's end", [data] {
                auto* p = static_cast<Popup*>(g_object_get_data(G_OBJECT(data), "zl-popup"));
                if (p && !p->closed) {
                    webkit_option_menu_close(p->options.get()); // the page's select closes
                    finish(p);
                }
            });
            return G_SOURCE_REMOVE;
        },
        g_object_ref(menu), g_object_unref);
}

// ---- type-ahead, as in a browser's select list ------------------------------------------------

// Letters typed within this time of each other make one word.
constexpr guint32 k_typeahead_ms = 1000;

std::string folded(const char* text) {
    std::unique_ptr<char, decltype(&g_free)> f(g_utf8_casefold(text ? text : "", -1), g_free);
    return f.get();
}

// The text of a key that types: a printable character, pressed without Control or Alt. A space
// types only inside a word; alone it stays the menu's own.
std::string typed_text(const GdkEventKey* ev, bool in_word) {
    if (ev->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK))
        return {};
    const gunichar c = gdk_keyval_to_unicode(ev->keyval);
    if (!c || !g_unichar_isprint(c) || (c == ' ' && !in_word))
        return {};
    char buf[8] = {};
    g_unichar_to_utf8(c, buf);
    return folded(buf);
}

bool all_one_letter(const std::string& word) {
    const char* p = word.c_str();
    const gunichar first = g_utf8_get_char(p);
    for (; *p; p = g_utf8_next_char(p)) {
        if (g_utf8_get_char(p) != first)
            return false;
    }
    return true;
}

// A letter moves to the next row after the current one that starts with it (the same letter
// again steps on through those rows); a few letters typed quickly move to the first row, from
// the current one on, that starts with them all. Rows that cannot be chosen are passed over.
gboolean menu_key_pressed(GtkWidget* menu, GdkEventKey* ev, gpointer) {
    gboolean taken = FALSE;
    caught("an option menu's key", [&] {
        auto* p = static_cast<Popup*>(g_object_get_data(G_OBJECT(menu), "zl-popup"));
        if (!p || p->closed)
            return;
        const bool in_word = !p->typed.empty() && ev->time - p->typed_at <= k_typeahead_ms;
        const std::string text = typed_text(ev, in_word);
        if (text.empty())
            return;
        taken = TRUE;
        p->typed = in_word ? p->typed + text : text;
        p->typed_at = ev->time;
        const bool stepping = all_one_letter(p->typed);
        const std::string key = stepping ? text : p->typed;
        std::vector<GtkWidget*> rows;
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* l = children; l; l = l->next)
            rows.push_back(GTK_WIDGET(l->data));
        g_list_free(children);
        GtkWidget* current = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
        std::size_t at = rows.size();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] == current)
                at = i;
        }
        const std::size_t n = rows.size();
        const std::size_t start = at == n ? 0 : (stepping ? at + 1 : at);
        for (std::size_t k = 0; k < n; ++k) {
            GtkWidget* row = rows[(start + k) % n];
            if (!gtk_widget_is_sensitive(row) || !GTK_IS_MENU_ITEM(row))
                continue;
            const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(row));
            if (label && folded(label).starts_with(key)) {
                gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), row);
                return;
            }
        }
    });
    return taken;
}

// A press outside the popup closes it at once and goes no further: it picks nothing, in the
// popup or under it, however soon after the popup appeared it comes. (The toolkit's menu stays
// up after a quick click outside, and the next click then lands on a row.)
gboolean menu_button_pressed(GtkWidget* menu, GdkEventButton* ev, gpointer) {
    gboolean taken = FALSE;
    caught("an option menu's click", [&] {
        GdkWindow* shown = gtk_widget_get_window(gtk_widget_get_toplevel(menu));
        if (!shown || ev->type != GDK_BUTTON_PRESS)
            return;
        int x = 0, y = 0;
        gdk_window_get_origin(shown, &x, &y);
        const int w = gdk_window_get_width(shown), h = gdk_window_get_height(shown);
        if (ev->x_root >= x && ev->x_root < x + w && ev->y_root >= y && ev->y_root < y + h)
            return;
        taken = TRUE;
        gtk_menu_shell_cancel(GTK_MENU_SHELL(menu));
    });
    return taken;
}

GtkWidget* group_header(const char* text) {
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(label), text); // plain text: no markup, no mnemonic
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
    gtk_container_add(GTK_CONTAINER(item), label);
    gtk_widget_set_sensitive(item, FALSE);
    return item;
}

GtkWidget* option_item(Popup* p, guint index, WebKitOptionMenuItem* option) {
    GtkWidget* item = gtk_menu_item_new_with_label(webkit_option_menu_item_get_label(option));
    if (webkit_option_menu_item_is_group_child(option)) {
        gtk_widget_set_margin_start(gtk_bin_get_child(GTK_BIN(item)), 12);
    }
    gtk_widget_set_sensitive(item, webkit_option_menu_item_is_enabled(option));
    if (const char* tip = webkit_option_menu_item_get_tooltip(option); tip && *tip)
        gtk_widget_set_tooltip_text(item, tip);
    g_signal_connect_data(
        item, "activate", G_CALLBACK(item_activated), new ItemCtx{p, index},
        +[](gpointer data, GClosure*) { delete static_cast<ItemCtx*>(data); }, GConnectFlags(0));
    return item;
}

gboolean show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event,
                          GdkRectangle* rect, gpointer) {
    gboolean shown = FALSE;
    caught("an option menu", [&] {
        auto popup = std::make_unique<Popup>();
        popup->options = GObjectRef<WebKitOptionMenu>::ref(options);
        Popup* p = popup.get();
        GtkWidget* menu = gtk_menu_new();
        p->menu = menu;
        gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(view), nullptr);
        g_object_set_data_full(
            G_OBJECT(menu), "zl-popup", popup.release(),
            +[](gpointer data) { delete static_cast<Popup*>(data); });
        GtkWidget* selected = nullptr;
        std::string groups; // the group headers as shown, for the log
        const guint n = webkit_option_menu_get_n_items(options);
        for (guint i = 0; i < n; ++i) {
            WebKitOptionMenuItem* option = webkit_option_menu_get_item(options, i);
            GtkWidget* item = nullptr;
            if (webkit_option_menu_item_is_group_label(option)) {
                item = group_header(webkit_option_menu_item_get_label(option));
                if (!groups.empty())
                    groups += " | ";
                groups += gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item))));
            } else {
                item = option_item(p, i, option);
                if (webkit_option_menu_item_is_selected(option))
                    selected = item;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);
        gtk_widget_set_size_request(menu, rect->width, -1);
        redraw_windows_when_closed(menu);
        g_signal_connect(menu, "deactivate", G_CALLBACK(menu_deactivated), nullptr);
        g_signal_connect(menu, "key-press-event", G_CALLBACK(menu_key_pressed), nullptr);
        g_signal_connect(menu, "button-press-event", G_CALLBACK(menu_button_pressed), nullptr);
        p->close_handler = g_signal_connect_swapped(
            options, "close", G_CALLBACK(+[](gpointer data) {
                caught("an option menu's close", [data] { finish(static_cast<Popup*>(data)); });
            }),
            p);
        // The rectangle is in the view's coordinates; a view without a window of its own draws
        // on its parent's, offset by its allocation.
        GdkRectangle at = *rect;
        GtkWidget* widget = GTK_WIDGET(view);
        if (!gtk_widget_get_has_window(widget)) {
            GtkAllocation a;
            gtk_widget_get_allocation(widget, &a);
            at.x += a.x;
            at.y += a.y;
        }
        gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(widget), &at,
                               GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
        if (selected)
            gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), selected);
        log_init::debug("zelvora_lab::shell", "option menu shown",
                        {{"items", n}, {"groups", groups}});
        shown = TRUE;
    });
    return shown;
}

} // namespace

void redraw_windows_when_closed(GtkWidget* menu) {
    // The menu's own window: the toplevel the toolkit shows it in, made with the menu.
    GtkWidget* shown = gtk_widget_get_toplevel(menu);
    g_signal_connect(shown, "unmap-event",
                     G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) -> gboolean {
                         caught("a menu's close", [self] {
                             GList* all = gtk_window_list_toplevels();
                             for (GList* l = all; l; l = l->next) {
                                 GtkWidget* w = GTK_WIDGET(l->data);
                                 if (w != self && gtk_widget_get_mapped(w))
                                     gtk_widget_queue_draw(w);
                             }
                             g_list_free(all);
                         });
                         return FALSE;
                     }),
                     nullptr);
}

void handle_option_menus(WebKitWebView* view) {
    g_signal_connect(view, "show-option-menu", G_CALLBACK(show_option_menu), nullptr);
}

} // namespace zelvora_lab::shell
