/*
 * Builds the source tree's context menus on demand and runs the tag commands they offer. The
 * constructor hands show_context_menu to the tree, which picks a menu by the kind of node under
 * the pointer. Collection and source-folder entries call CollectionCommands or Sync. Shelf and tag
 * entries call edit_tag or remove_tag, which send their catalogue write through
 * write_classification. Each menu comes from fresh_menu, which schedules the previous one for
 * deletion, so only the latest menu is kept.
 */
#include "ui/app/tree_menus.hpp"

#include <QItemSelectionModel>
#include <QTreeView>

#include "core/failures.hpp"
#include "core/store/catalogue.hpp"
#include "ui/app/collection_commands.hpp"
#include "ui/app/results.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/source_tree_model.hpp"
#include "ui/app/sync.hpp"
#include "ui/app/window_state.hpp"
#include "ui/dialogs.hpp"
#include "ui/night_menu.hpp"

namespace ombrelis::ui {

TreeMenus::TreeMenus(QWidget* window, const Catalogue& catalogue, WindowState& state, SourceTree& sources,
                     Results& results, CollectionCommands& commands, Sync& sync)
    : window_(window), catalogue_(catalogue), state_(state), sources_(sources), results_(results), commands_(commands),
      sync_(sync) {
    // From here on, every context request from the tree reaches show_context_menu.
    sources.set_context_menu([this](const ContextRequest& request) { show_context_menu(request); });
}

NightMenu* TreeMenus::fresh_menu(const SourceNode& node) {
    // The QPointer is null once the old menu has been deleted. deleteLater waits for the event
    // loop, so a menu still inside its own event handling is not destroyed under it.
    if (menu_) menu_->deleteLater();
    // Parented to the window, so a menu that is never replaced is owned by it.
    auto* menu = new NightMenu(window_);
    // What a screen reader announces as the menu opens: the node it is for.
    set_accessible_name(menu, msg("menu_contextuel", {{"name", node.text.value()}}));
    menu_ = menu;
    return menu;
}

void TreeMenus::show_context_menu(const ContextRequest& request) {
    // No menu opens while the window state is busy.
    if (state_.busy()) return;
    // The node under the pointer; the selection stays as it is.
    const SourceNode* node = sources_.node_at(request.point);
    if (!node) return;
    if (node->kind == NodeKind::shelves || node->kind == NodeKind::tag) {
        show_shelf_menu(*node, request);
        return;
    }
    if (node->kind == NodeKind::collection) {
        // The collection is looked up by id in the tree's list. If that collection has gone, no
        // menu opens.
        std::optional<CollectionRow> found;
        for (const CollectionRow& c : sources_.collections())
            if (c.id == node->number) found = c;
        if (!found) return;
        // Each lambda captures the row by value, so the commands act on the row as it was when the
        // menu opened, even if the tree refreshes.
        CollectionRow collection = *found;
        NightMenu* menu = fresh_menu(*node);
        // The lambdas capture local references instead of this, so they depend on
        // CollectionCommands and Sync, not on TreeMenus.
        CollectionCommands& commands = commands_;
        menu->add_command(msg("renommer_la_collection"), [&commands, collection] { commands.rename_collection(collection); });
        menu->add_command(msg("supprimer_la_collection"), [&commands, collection] { commands.delete_collection(collection); });
        menu->add_command(msg("ajouter_un_dossier"), [&commands, collection] { commands.add_root(collection.id); });
        Sync& sync = sync_;
        int entry = menu->add_command(msg("synchroniser_la_collection"), [&sync, collection] { sync.synchronize(collection.id); });
        // The synchronise entry stays visible but is disabled for a collection without source
        // folders.
        menu->set_enabled(entry, sources_.has_roots(collection.id));
        // Parented to the menu, so it is deleted along with the menu.
        auto* libraries = new NightMenu(menu);
        for (const LibraryInfo& info : LIBRARIES) {
            std::string key = info.name;
            // Every library except the current one is offered as a destination.
            if (key == state_.library()) continue;
            libraries->add_command(msg(info.label), [&commands, collection, key] { commands.move_collection(collection.id, key); });
        }
        menu->add_cascade(msg("rattacher_a_une_bibliotheque"), libraries);
        menu->tk_popup(request.global_point, request.from_keyboard);
        return;
    }
    if (node->kind == NodeKind::root) {
        // A folder removed since the tree was drawn opens nothing.
        auto found = sources_.roots().find(node->root_id);
        if (found == sources_.roots().end()) return;
        RootRow root = found->second;
        NightMenu* menu = fresh_menu(*node);
        CollectionCommands& commands = commands_;
        Sync& sync = sync_;
        // Scans only this folder within its collection.
        menu->add_command(msg("synchroniser_ce_dossier"), [&sync, root] { sync.start_scan(root.collection_id, root.id); });
        menu->add_command(msg("relocaliser"), [&commands, root] { commands.relocate(root); });
        menu->add_command(msg("retirer_ce_dossier_source"), [&commands, root] { commands.remove_root(root); });
        menu->tk_popup(request.global_point, request.from_keyboard);
    }
}

void TreeMenus::show_shelf_menu(const SourceNode& node, const ContextRequest& request) {
    NightMenu* menu = fresh_menu(node);
    if (node.kind == NodeKind::shelves) {
        menu->add_command(msg("nouveau_tag"), [this] { edit_tag(std::nullopt); });
    } else {
        // The tag row is rebuilt from the node: its number is the tag id and its text is the name.
        TagRow tag{node.number, node.text.reference()};
        menu->add_command(msg("renommer_le_tag"), [this, tag] { edit_tag(tag); });
        menu->add_command(msg("supprimer_le_tag"), [this, tag] { remove_tag(tag); });
    }
    menu->tk_popup(request.global_point, request.from_keyboard);
}

void TreeMenus::edit_tag(const std::optional<TagRow>& tag) {
    if (state_.busy()) return;
    // For a new tag the field starts empty; a rename starts with the current name. If the dialog
    // is cancelled, nothing is written.
    std::optional<QString> name = askstring(window_, msg(tag ? "renommer_le_tag_2" : "nouveau_tag_2"),
                                            msg("nom_du_tag"), tag ? to_qt(tag->name) : QString());
    if (!name) return;
    std::string library = state_.library();
    // An id means a rename; no id means a new tag.
    std::optional<std::int64_t> id = tag ? std::optional<std::int64_t>(tag->id) : std::nullopt;
    const Catalogue& catalogue = catalogue_;
    std::string text = name->toStdString();
    // The lambda captures by reference, which works because write_classification runs it before
    // returning. After a successful write the tree's shelves are opened.
    if (write_classification(window_, sources_, results_, [&] { change_tag(catalogue, library, text, id); }))
        sources_.open_shelves();
}

void TreeMenus::remove_tag(const TagRow& tag) {
    if (state_.busy()) return;
    // The default answer is no, so pressing Enter keeps the tag.
    if (!askyesno(window_, msg("supprimer_le_tag_2"), msg("delete_tag_prompt", {{"name", tag.name}}),
                  Notice::Answer::no))
        return;
    std::string library = state_.library();
    const Catalogue& catalogue = catalogue_;
    // The result is ignored: any failure has already been shown.
    write_classification(window_, sources_, results_, [&] { delete_tag(catalogue, library, tag.id); });
}

bool write_classification(QWidget* window, SourceTree& sources, Results& results, const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        showerror(window, msg("classement"), Text(error_text(failure)));
        return false;
    }
    // When refresh_shelves returns false, the results are refreshed here with false; otherwise
    // this call is skipped.
    if (!sources.refresh_shelves()) results.refresh_results(false);
    return true;
}

}  // namespace ombrelis::ui
