/*
 * Describes the native menu as data, installs it in the shell and routes its clicks. The tree is
 * built from small entry helpers; install hands it over and keeps the check items that come back
 * in two locked slots. The setters reach those items later through set_slot, so they answer with
 * an error until install has run. Clicks arrive at handle_click by item id, which ties the ids in
 * the tree to the strings compared in install and handle_click.
 */
#include "app/menu.hpp"

#include <memory>
#include <mutex>

#include "api/crash_recovery.hpp"
#include "api/file_write.hpp"

namespace zelvora_lab::menu {

namespace {

// The helpers fill Entry by position: kind, text, id, accelerator, standard. A change to the order
// of those fields must be followed in all four.
Entry item(std::string text, std::string id, std::string accel = "") {
    return {Kind::item, std::move(text), std::move(id), std::move(accel), Standard::none};
}
Entry check(std::string text, std::string id) {
    return {Kind::check, std::move(text), std::move(id), "", Standard::none};
}
Entry separator() {
    return {Kind::separator, "", "", "", Standard::none};
}
Entry standard(Standard s) {
    return {Kind::standard, "", "", "", s};
}

/// One check-item slot: a handle and its lock, with a flag for a holder that failed.
struct Slot {
    // Guards both fields below.
    std::mutex lock;
    // Set when set_checked throws; later calls to set_slot then fail before they touch the item.
    bool poisoned = false;
    std::shared_ptr<shell::CheckItem> item;
};

Slot g_math_mode;
Slot g_agent_feed;

void fill(Slot& slot, std::shared_ptr<shell::CheckItem> item) {
    std::lock_guard guard(slot.lock);
    slot.item = std::move(item);
}

// Checks the poisoned flag before the empty slot, so a slot that is both reports the earlier
// failure. The text in `missing` names the item for the caller.
Result<void> set_slot(Slot& slot, bool on, const char* missing) {
    std::lock_guard guard(slot.lock);
    if (slot.poisoned)
        return fail("poisoned lock: another task failed inside");
    if (!slot.item)
        return fail(missing);
    try {
        // Runs under the lock, so two callers cannot interleave on one item. A failure returned as
        // a Result goes straight to the caller and does not poison the slot; an exception does.
        return slot.item->set_checked(on);
    } catch (const std::exception& e) {
        slot.poisoned = true;
        return fail(e.what());
    }
}

} // namespace

const std::vector<Submenu>& tree() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<Submenu> t = {
        {"Zelvora Lab",
         {item("About Zelvora Lab", "about-app"), separator(), standard(Standard::hide),
          separator(), item("Quit Zelvora Lab", "quit", "<Primary>q")}},
        {"File",
         {item("Export Presets\u2026", "export-presets", "<Primary>e"),
          item("Import Presets\u2026", "import-presets", "<Shift><Primary>i"), separator(),
          item("Save PNG\u2026", "save-png", "<Primary>s"),
          item("Record Video\u2026", "record-video", "<Primary>r"), separator(),
          check("Show Agent Activity", "toggle-agent-feed"),
          check("Show Math Mode", "toggle-math-mode")}},
        {"Edit",
         {item("Undo", "undo", "<Primary>z"), item("Redo", "redo", "<Shift><Primary>z"),
          separator(), standard(Standard::cut), standard(Standard::copy), standard(Standard::paste),
          standard(Standard::select_all)}},
    };
    return t;
}

Result<void> install(shell::Shell& shell) {
    // The click handler keeps this pointer after install returns, so the shell must outlive the
    // handler.
    shell::Shell* sh = &shell;
    auto checks = shell.set_menu(tree(), [sh](std::string_view id) { handle_click(*sh, id); });
    if (!checks)
        return fail(checks.error());
    // Picks the two known check items by id and ignores others. If an id in the tree is renamed
    // without a change here, its slot stays empty and its setter reports that it is not
    // initialised.
    for (auto& [id, handle] : *checks) {
        if (id == "toggle-agent-feed")
            fill(g_agent_feed, handle);
        else if (id == "toggle-math-mode")
            fill(g_math_mode, handle);
    }
    return {};
}

void handle_click(shell::Shell& shell, std::string_view id) {
    if (id == "quit") {
        // As on closing the render window: the writes under way would leave their siblings.
        (void)api::files::abandon_pending_writes();
        // Clean-up comes before the exit call, since code after it may not get to run.
        api::crash_recovery::delete_recovery_file_sync();
        shell.exit(0);
        // Keeps "quit" from also being sent to the pages.
        return;
    }
    (void)shell.emit("menu", shell::json(std::string(id))); // a failed send is dropped
}

Result<void> set_math_mode_check(bool on) {
    return set_slot(g_math_mode, on, "math-mode menu item not initialised");
}

Result<void> set_agent_feed_check(bool on) {
    return set_slot(g_agent_feed, on, "agent-feed menu item not initialised");
}

void detail::clear_slots() {
    fill(g_math_mode, nullptr);
    fill(g_agent_feed, nullptr);
    std::lock_guard a(g_math_mode.lock);
    g_math_mode.poisoned = false;
}

} // namespace zelvora_lab::menu
