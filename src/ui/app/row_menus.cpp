/*
 * Builds and posts the context menu of a result row, whichever view it was opened from, and runs
 * its commands. A show_* handler finds the row and its place. post_row_menu then replaces the
 * previous menu and, when the place is actionable, widens the clicked row to the selected rows
 * through menu_targets. add_classification_menu and add_work_menu append entries whose lambdas
 * hold copies of the rows. Each command checks the busy state again when it runs, reads what it
 * needs through read_or_show, and changes the catalogue only through write. Joins first build a
 * preview and ask for confirmation when works are involved.
 */
#include "ui/app/row_menus.hpp"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTreeView>

#include <algorithm>
#include <set>
#include <string>

#include "core/book_metadata/book_metadata.hpp"
#include "core/failures.hpp"
#include "core/store/classification.hpp"
#include "core/store/works.hpp"
#include "core/windows/volumes.hpp"
#include "ui/app/results_area.hpp"
#include "ui/app/status_area.hpp"
#include "ui/app/window_state.hpp"
#include "ui/app/results.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/tree_menus.hpp"
#include "ui/dialogs.hpp"
#include "ui/night_menu.hpp"
#include "ui/tag_dialog.hpp"
#include "ui/work_view.hpp"

namespace ombrelis::ui {

namespace {

// Only a file row can count as a book file; a work row is rejected whatever its extension field
// holds.
bool book_file(const ResultRow& row) { return !row.is_work() && is_book_extension(row.extension); }

// The distinct locations of the file rows, in order (works left out).
std::vector<FileLocation> file_locations(const std::vector<ResultRow>& rows) {
    // The set records the locations already taken, so a location met twice appears once, at its
    // first position.
    std::vector<FileLocation> out;
    std::set<FileLocation> seen;
    for (const ResultRow& row : rows)
        if (!row.is_work() && seen.insert(row.location()).second) out.push_back(row.location());
    return out;
}

// "Gérer les tags (3 fichiers)" when the entry acts on several files.
Text counted(const char* key, std::size_t files) {
    // With one file or none the entry keeps its plain message; with 3 files the message is
    // followed by " (", the plural of file_count for 3, and ")".
    if (files <= 1) return msg(key);
    return join("", {Value(msg(key)), Value(" ("), Value(plural("file_count", std::int64_t(files))), Value(")")});
}

// A file's name without its extension, for a new work of a file without a title.
std::string bare_name(const ResultRow& row) {
    // Without an extension the whole name is kept, so "v1.2" is not cut at its dot.
    if (row.extension.empty()) return row.name;
    std::size_t dot = row.name.rfind('.');
    // The cut is at the last dot: "Roman.tome.epub" gives "Roman.tome", while a name whose only
    // dot leads, such as ".epub", is kept whole rather than emptied.
    return dot == std::string::npos || dot == 0 ? row.name : row.name.substr(0, dot);
}

// Runs a read a command needs; on a failure shows it under the title and answers false.
// The files a join moves into the target: every file of the other works involved, and each given
// file that belongs to no work yet.
std::int64_t files_moving(const Catalogue& catalogue, const std::vector<FileLocation>& locations,
                          const WorkScope& preview, std::int64_t target) {
    // Example: a preview with the target (4 members) and one other work of 2 members, and 3 given
    // files of which one belongs to no work, gives 2 + 1 = 3. The target's own members are never
    // counted, and a given file already in a work is not counted here.
    std::int64_t moving = 0;
    for (const WorkScopeItem& work : preview)
        if (work.work_id != target) moving += work.members;
    for (const FileLocation& location : locations)
        if (!work_at(catalogue, location)) ++moving;
    return moving;
}

// Only a Failure is caught and shown under the localized title; any other exception passes to the
// caller. True means the read ran to its end, so its outputs are set.
bool read_or_show(QWidget* window, const char* title, const std::function<void()>& read) {
    try {
        read();
        return true;
    } catch (const Failure& failure) {
        showerror(window, msg(title), Text(error_text(failure)));
        return false;
    }
}

}  // namespace

// The results area is the QObject parent. From here on, every context request of the results table
// goes to show_file_menu.
RowMenus::RowMenus(ResultsArea& area)
    : QObject(&area), area_(area), context_(area.context_), state_(area.context_.state) {
    area.results_->set_row_menu([this](const ContextRequest& request) { show_file_menu(request); });
}

void RowMenus::hook_detail_title(QWidget* title) {
    title->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(title, &QWidget::customContextMenuRequested, this, [this, title](const QPoint& point) {
        // The request is marked as not coming from the keyboard, and the point is mapped from the
        // title's coordinates to global ones so the menu opens at the cursor.
        show_detail_menu(ContextRequest{title, point, title->mapToGlobal(point), false});
    });
}

void RowMenus::show_file_menu(const ContextRequest& request) {
    ResultsModel* model = area_.results_->model_;
    // The lookup captures the model, not a row, so the row is found when the request is handled.
    menu_ = post_file_menu(area_.results_->table_, [model](const QModelIndex& index) { return model->row(index); },
                           menu_, request);
}

void RowMenus::show_tile_menu(const QModelIndex& item, const ContextRequest& request) {
    const ResultRow* row = area_.results_->model_->row(item);
    menu_ = post_row_menu(request.widget, row, menu_, request,
                                   RowMenuPlace{item.siblingAtColumn(0), true, false});
}

void RowMenus::show_detail_menu(const ContextRequest& request) {
    // The details pane shows the active result, so its title's menu is that result's menu, opened
    // as a results place.
    QModelIndex item = area_.results_->active_result();
    const ResultRow* row = area_.results_->model_->row(item);
    menu_ = post_row_menu(request.widget, row, menu_, request, RowMenuPlace{item, true, false});
}

void RowMenus::show_member_menu(QTreeView* table, const ResultRow& row, const ContextRequest& request) {
    // A member list is not the main model, so no item is passed: the menu still acts, but on this
    // row alone.
    menu_ = post_row_menu(table, &row, menu_, request, RowMenuPlace{{}, false, true});
}

QWidget* RowMenus::post_file_menu(QAbstractItemView* table, const RowLookup& row_of, QWidget* previous,
                                  const ContextRequest& request) {
    QModelIndex index = table->indexAt(request.point);
    // A point on no item, such as the blank area below the rows, posts nothing and keeps the
    // previous menu.
    if (!index.isValid()) return previous;
    index = index.siblingAtColumn(0);
    // Only the main table passes its index and counts as a results place. Any other view gets a
    // place that is not actionable, so it offers only the path and file manager entries.
    bool main = table == area_.results_->table_;
    return post_row_menu(table, row_of(index), previous, request, RowMenuPlace{main ? index : QModelIndex(), main, false});
}

// A busy window offers no catalogue change, and a place that is neither results nor a member list
// offers only the file actions.
bool RowMenus::actionable(const RowMenuPlace& place) const { return !state_.busy() && (place.results || place.member); }

std::vector<ResultRow> RowMenus::menu_targets(const ResultRow& row, const QModelIndex& item) const {
    QTreeView* table = area_.results_->table_;
    QItemSelectionModel* selection = table->selectionModel();
    // An unselected clicked row acts alone even when other rows are selected, as does any place
    // without an item.
    if (!item.isValid() || !selection->isRowSelected(item.row(), item.parent())) return {row};
    // Table order: each work, then its members while it is open.
    std::vector<ResultRow> out;
    ResultsModel& model = *area_.results_->model_;
    // Example: with works A and B selected and A open with a selected member, the targets are A,
    // that member, then B. Members of a closed work are skipped even when selected.
    for (int r = 0; r < model.rowCount(); ++r) {
        QModelIndex top = model.index(r, 0);
        if (selection->isRowSelected(r, {})) out.push_back(*model.row(top));
        if (!table->isExpanded(top)) continue;
        for (int m = 0; m < model.rowCount(top); ++m)
            if (selection->isRowSelected(m, top)) out.push_back(*model.row(model.index(m, 0, top)));
    }
    return out;
}

QWidget* RowMenus::post_row_menu(QWidget* widget, const ResultRow* row, QWidget* previous,
                                 const ContextRequest& request, const RowMenuPlace& place) {
    if (!row) return previous;
    // The previous menu is scheduled for deletion rather than deleted here, so an event still
    // being delivered to it can finish first.
    if (previous) previous->deleteLater();
    auto* menu = new NightMenu(widget);
    // The commands run after the menu closes and capture this copy by value, rather than the
    // pointer into a page that a later set_page replaces.
    const ResultRow clicked = *row;
    // What a screen reader announces as the menu opens: the row it was opened on.
    set_accessible_name(menu, msg("menu_contextuel", {{"name", clicked.title.empty() ? clicked.name : clicked.title}}));
    bool acting = actionable(place);
    std::vector<ResultRow> targets = acting ? menu_targets(clicked, place.item) : std::vector<ResultRow>{};
    // The works entries need the books library and a clicked row that is a work or a book file;
    // the selection may hold other rows too.
    bool books = acting && state_.library() == "books" && (clicked.is_work() || book_file(clicked));

    if (books) {
        std::vector<ResultRow> candidates;
        for (const ResultRow& target : targets)
            if (target.is_work() || book_file(target)) candidates.push_back(target);
        // Grouping the selection is offered only when at least two targets are works or book
        // files; the other targets are left out of the join.
        if (candidates.size() > 1) {
            menu->add_command(msg("group_selection", {{"count", candidates.size()}}),
                              [this, clicked, candidates] { combine_work(clicked, candidates); });
            menu->add_separator();
        }
    }
    if (!clicked.is_work()) {
        QWidget* parent = widget->window();
        menu->add_command(msg("copier_le_chemin"), [this, clicked] { copy_path(clicked); });
        menu->add_command(msg(SHOW_IN_FILE_MANAGER),
                          [this, clicked, parent = QPointer<QWidget>(parent)] { show_in_explorer(clicked, parent); });
        // A classification read that fails, which has already been shown, drops the whole menu and
        // returns null, not the previous menu, which is already scheduled for deletion.
        if (acting && !add_classification_menu(menu, targets)) {
            delete menu;
            return nullptr;
        }
    }
    if (books) add_work_menu(menu, clicked);
    if (menu->size() == 0) {
        // A work's row while the window is busy: nothing to offer.
        delete menu;
        return nullptr;
    }
    menu->tk_popup(request.global_point, request.from_keyboard);
    return menu;
}

bool RowMenus::add_classification_menu(NightMenu* menu, const std::vector<ResultRow>& targets) {
    // Works among the targets add no location, so files counts the distinct file rows only.
    std::vector<FileLocation> locations = file_locations(targets);
    std::string library = state_.library();
    ClassificationCounts counts;
    if (!read_or_show(context_.window, "classement", [&] { counts = classification(context_.catalogue, library, locations); }))
        return false;
    std::size_t files = locations.size();
    menu->add_separator();
    // The tag counts read now are copied into the entry, so the dialog starts from the state at
    // the moment the menu opened.
    menu->add_command(counted("gerer_les_tags", files), [this, library, locations, tags = counts.tags] {
        // The busy check is repeated because the entry runs after the menu has closed, when the
        // window may have become busy.
        if (state_.busy()) return;
        const Catalogue& catalogue = context_.catalogue;
        new TagDialog(context_.window, tags, std::int64_t(locations.size()),
                      [this, &catalogue, library, locations](const TagChanges& changes, const std::vector<std::string>& names) {
                          return write([&] { classify(catalogue, library, locations, changes, names); });
                      });
    });
    auto favourites = [this, library, locations](bool on) {
        if (state_.busy()) return;
        write([&] { set_favorites(context_.catalogue, library, locations, on); });
    };
    // Example: 5 files of which 2 are favourites offer both entries; 5 of 5 offer only removal; 0
    // of 5 offer only adding.
    if (std::size_t(counts.favorites) < files)
        menu->add_command(counted("ajouter_aux_favoris", files), [favourites] { favourites(true); });
    if (counts.favorites > 0)
        menu->add_command(counted("retirer_des_favoris", files), [favourites] { favourites(false); });
    return true;
}

void RowMenus::add_work_menu(NightMenu* menu, const ResultRow& row) {
    if (row.is_work()) {
        menu->add_command(msg("gerer_les_tags_de_louvrage"), [this, row] { edit_work_tags(row); });
        menu->add_command(msg("fusionner_avec_un_ouvrage"), [this, row] { pick_work(row); });
        return;
    }
    menu->add_separator();
    menu->add_command(msg("proposer_un_regroupement"), [this, row] { propose_work(row); });
    menu->add_command(msg("ajouter_a_un_ouvrage"), [this, row] { pick_work(row); });
    std::optional<std::int64_t> work;
    try {
        work = work_at(context_.catalogue, row.location());
    } catch (const Failure&) {
        // Unreadable membership: the entry is left out; the other commands report the failure.
    }
    if (work) {
        FileLocation location = row.location();
        // The work id is fixed when the menu opens, and the removal acts on that work.
        menu->add_command(msg("retirer_ce_fichier_de_louvrage"), [this, id = *work, location] {
            if (state_.busy()) return;
            write([&] { remove_work_member(context_.catalogue, id, location); });
        });
    }
}

void RowMenus::edit_work_tags(const ResultRow& row) {
    // A work row without an id has nothing to tag, so nothing happens.
    if (state_.busy() || !row.work_id) return;
    std::int64_t id = *row.work_id;
    std::vector<TagCount> tags;
    if (!read_or_show(context_.window, "classement", [&] { tags = work_classification(context_.catalogue, id); })) return;
    // The dialog gets a count of 1, since the single work is tagged, and a title naming the work.
    new TagDialog(
        context_.window, tags, 1,
        [this, id](const TagChanges& changes, const std::vector<std::string>& names) {
            return write([&] { classify_work(context_.catalogue, id, changes, names); });
        },
        Text(msg("work_title", {{"title", row.title}})));
}

void RowMenus::propose_work(const ResultRow& row) {
    if (state_.busy()) return;
    std::vector<ResultRow> candidates;
    if (!read_or_show(context_.window, "regroupement", [&] { candidates = suggested_editions(context_.catalogue, row); })) return;
    if (candidates.empty()) {
        showinfo(context_.window, msg("regroupement"), msg("aucun_rapprochement_titre_auteurs_dans"));
        return;
    }
    ProposalDialog dialog(context_.window, row.title, std::move(candidates));
    // run returns once the dialog has closed; only a choice made in it leads to a join of the row
    // with the chosen rows.
    dialog.run();
    if (dialog.chosen) combine_work(row, *dialog.chosen);
}

void RowMenus::pick_work(const ResultRow& row) {
    if (state_.busy()) return;
    std::vector<WorkChoice> choices;
    if (!read_or_show(context_.window, "regroupement", [&] {
            // Every work of the catalogue is a choice except, when the row is itself a work, that
            // work, so a work is never offered to merge into itself.
            for (const WorkRow& work : works(context_.catalogue))
                if (!(row.is_work() && row.work_id == work.id)) choices.push_back({work.id, work.title, work.members});
        }))
        return;
    if (choices.empty()) {
        showinfo(context_.window, msg("regroupement"), msg("aucun_autre_ouvrage_disponible"));
        return;
    }
    WorkPicker picker(context_.window, std::move(choices),
                      msg(row.is_work() ? "fusionner_avec_un_ouvrage_2" : "ajouter_a_un_ouvrage_2"));
    picker.run();
    // The row is the only candidate, and the picked work becomes the target.
    if (picker.chosen) combine_work(row, {row}, *picker.chosen);
}

void RowMenus::combine_work(const ResultRow& row, const std::vector<ResultRow>& candidates,
                            std::optional<std::int64_t> target) {
    if (state_.busy()) return;
    std::vector<FileLocation> locations = file_locations(candidates);
    std::vector<std::int64_t> work_ids;
    // Work ids are kept once each, in order; the explicit target is appended when it is not
    // already among them.
    for (const ResultRow& candidate : candidates)
        if (candidate.is_work() && candidate.work_id &&
            std::find(work_ids.begin(), work_ids.end(), *candidate.work_id) == work_ids.end())
            work_ids.push_back(*candidate.work_id);
    if (target && std::find(work_ids.begin(), work_ids.end(), *target) == work_ids.end()) work_ids.push_back(*target);

    WorkScope preview;
    if (!read_or_show(context_.window, "regroupement", [&] { preview = preview_work(context_.catalogue, locations, work_ids); })) return;
    // The name a new work gets: the row's title, else its file name without extension.
    std::string title = row.title.empty() ? bare_name(row) : row.title;
    // An empty preview means no existing work is involved, so the join is written without asking.
    if (!preview.empty()) {
        // Without a given target, the clicked row's own work is chosen when the row is a work,
        // else the first work of the preview. Choosing from work X's menu with X and Y selected
        // joins into X.
        if (!target) target = row.is_work() && row.work_id ? *row.work_id : preview.front().work_id;
        std::string target_title;
        std::vector<Value> lines;
        for (const WorkScopeItem& work : preview) {
            if (work.work_id == *target) target_title = work.title;
            lines.emplace_back(join("", {Value("• "), Value(work.title), Value(" · "),
                                         Value(plural("file_count", work.members))}));
        }
        std::int64_t moving = 0;
        if (!read_or_show(context_.window, "regroupement",
                          [&] { moving = files_moving(context_.catalogue, locations, preview, *target); }))
            return;
        Message question = msg("grouping_prompt", {{"title", target_title},
                                                   {"works", join("\n", std::move(lines))},
                                                   {"files", plural("file_count", moving)}});
        // The question defaults to no; refusing leaves the catalogue unchanged.
        if (!askyesno(context_.window, msg("valider_le_regroupement"), question, Notice::Answer::no)) return;
    }
    // The store's combine_work is named in full, because inside this member the unqualified name
    // would find the member itself.
    write([&] { ombrelis::combine_work(context_.catalogue, title, locations, work_ids, target, preview); });
}

bool RowMenus::write(const std::function<void()>& action) {
    // The answer of write_classification is returned, and the tag dialogs' callbacks return it in
    // turn.
    return write_classification(context_.window, context_.sources, *area_.results_, action);
}

void RowMenus::copy_path(const ResultRow& row) {
    // The full path is converted with to_qt and placed on the clipboard as plain text; the status
    // line confirms the copy.
    QGuiApplication::clipboard()->setText(to_qt(row.full_path));
    context_.status.show_status(msg("chemin_copie"));
}

void RowMenus::show_in_explorer(const ResultRow& row, QWidget* parent) {
    try {
        // The path to select is built for the platform from the row's root, volume, root-relative
        // and relative parts.
        std::filesystem::path file =
            explorer_target(context_.platform, from_utf8(row.root_path), row.volume, row.root_relative, row.relative);
        // A false answer is reported on the status line with the file's name rather than as an
        // error.
        if (!select_in_explorer(context_.platform, file))
            context_.status.show_status(msg("dossier_ouvert_sans_selection", {{"name", row.name}}));
    } catch (const Failure& failure) {
        // The caller's window is held by a QPointer, so if it has gone, the error is shown over
        // the main window.
        showerror(parent ? parent : context_.window, msg(FILE_MANAGER), Text(error_text(failure)));
    }
}

}  // namespace ombrelis::ui
