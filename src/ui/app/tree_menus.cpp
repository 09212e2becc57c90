#include "ui/app/tree_menus.hpp"

#include <QItemSelectionModel>
#include <QTreeView>

#include "core/failures.hpp"
#include "core/store/catalogue.hpp"
#include "ui/app/app.hpp"
#include "ui/app/collection_commands.hpp"
#include "ui/app/results.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/source_tree_model.hpp"
#include "ui/dialogs.hpp"
#include "ui/night_menu.hpp"

namespace ombrelis::ui {

TreeMenus::TreeMenus(App& app) : QObject(&app), app_(app) {
    app.sources->context_menu = [this](const ContextRequest& request) { show_context_menu(request); };
}

NightMenu* TreeMenus::fresh_menu() {
    if (app_.context_menu) app_.context_menu->deleteLater();
    auto* menu = new NightMenu(app_.window);
    app_.context_menu = menu;
    return menu;
}

void TreeMenus::show_context_menu(const ContextRequest& request) {
    if (app_.busy()) return;
    SourceTree& sources = *app_.sources;
    // The node under the pointer; the selection stays as it is.
    const SourceNode* node = sources.model->node(sources.tree->indexAt(request.point));
    if (!node) return;
    if (node->kind == NodeKind::shelves || node->kind == NodeKind::tag) {
        show_shelf_menu(*node, request);
        return;
    }
    if (node->kind == NodeKind::collection) {
        std::optional<CollectionRow> found;
        for (const CollectionRow& c : sources.collections)
            if (c.id == node->number) found = c;
        if (!found) return;
        CollectionRow collection = *found;
        NightMenu* menu = fresh_menu();
        App& app = app_;
        menu->add_command(msg("renommer_la_collection"), [&app, collection] { rename_collection(app, collection); });
        menu->add_command(msg("supprimer_la_collection"), [&app, collection] { delete_collection(app, collection); });
        menu->add_command(msg("ajouter_un_dossier"), [&app, collection] { add_root(app, collection.id); });
        int sync = menu->add_command(msg("synchroniser_la_collection"),
                                     [&app, collection] { app.synchronize(collection.id); });
        menu->set_enabled(sync, sources.has_roots(collection.id));
        auto* libraries = new NightMenu(menu);
        for (const LibraryInfo& info : LIBRARIES) {
            std::string key = info.name;
            if (key == app_.library) continue;
            libraries->add_command(msg(info.label), [&app, collection, key] { move_collection(app, collection.id, key); });
        }
        menu->add_cascade(msg("rattacher_a_une_bibliotheque"), libraries);
        menu->tk_popup(request.global_point, request.from_keyboard);
        return;
    }
    if (node->kind == NodeKind::root) {
        auto found = sources.roots.find(node->root_id);
        if (found == sources.roots.end()) return;
        RootRow root = found->second;
        NightMenu* menu = fresh_menu();
        App& app = app_;
        menu->add_command(msg("synchroniser_ce_dossier"), [&app, root] { app.start_scan(root.collection_id, root.id); });
        menu->add_command(msg("relocaliser"), [&app, root] { relocate(app, root); });
        menu->add_command(msg("retirer_ce_dossier_source"), [&app, root] { remove_root(app, root); });
        menu->tk_popup(request.global_point, request.from_keyboard);
    }
}

void TreeMenus::show_shelf_menu(const SourceNode& node, const ContextRequest& request) {
    NightMenu* menu = fresh_menu();
    if (node.kind == NodeKind::shelves) {
        menu->add_command(msg("nouveau_tag"), [this] { edit_tag(std::nullopt); });
    } else {
        TagRow tag{node.number, node.text.reference()};
        menu->add_command(msg("renommer_le_tag"), [this, tag] { edit_tag(tag); });
        menu->add_command(msg("supprimer_le_tag"), [this, tag] { remove_tag(tag); });
    }
    menu->tk_popup(request.global_point, request.from_keyboard);
}

void TreeMenus::edit_tag(const std::optional<TagRow>& tag) {
    if (app_.busy()) return;
    std::optional<QString> name = askstring(app_.window, msg(tag ? "renommer_le_tag_2" : "nouveau_tag_2"),
                                            msg("nom_du_tag"), tag ? to_qt(tag->name) : QString());
    if (!name) return;
    std::string library = app_.library;
    std::optional<std::int64_t> id = tag ? std::optional<std::int64_t>(tag->id) : std::nullopt;
    const Catalogue& catalogue = app_.catalogue;
    std::string text = name->toStdString();
    if (write_classification(app_, [&] { change_tag(catalogue, library, text, id); }))
        app_.sources->tree->expand(app_.sources->model->find("shelves"));
}

void TreeMenus::remove_tag(const TagRow& tag) {
    if (app_.busy()) return;
    if (!askyesno(app_.window, msg("supprimer_le_tag_2"), msg("delete_tag_prompt", {{"name", tag.name}}),
                  Notice::Answer::no))
        return;
    std::string library = app_.library;
    const Catalogue& catalogue = app_.catalogue;
    write_classification(app_, [&] { delete_tag(catalogue, library, tag.id); });
}

bool write_classification(App& app, const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        showerror(app.window, msg("classement"), Text(error_text(failure)));
        return false;
    }
    SourceTree& sources = *app.sources;
    // Noted first: removing the shown tag's row may move the tree's selection to a neighbour.
    std::optional<Shelf> shelf = sources.shelf;
    sources.load_shelves();
    if (shelf && std::holds_alternative<std::int64_t>(*shelf)) {
        QModelIndex shown = sources.model->find(SourceTree::shelf_node(*shelf));
        if (!shown.isValid()) {
            // The tag of the shown shelf is gone: back to the whole library.
            QModelIndex all = sources.model->find("all");
            sources.tree->setFocus();
            sources.tree->selectionModel()->setCurrentIndex(all, QItemSelectionModel::ClearAndSelect);
            return true;
        }
        sources.show_scope_title(sources.model->node(shown)->text);
    }
    app.refresh_results(false);
    return true;
}

}  // namespace ombrelis::ui
