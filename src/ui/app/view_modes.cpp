/*
 * Shows search results either as the table or as the cover mosaic, both using one shared
 * selection. build creates the mosaic, its per-format file list and the details pane, and points
 * the mosaic at the table's selection model. It also installs this object as the event filter on
 * the table viewport and the layout widgets. Left clicks in the table and every mosaic click go to
 * select_tile, which applies the plain, Ctrl and Shift rules and keeps the anchor for the next
 * range. Selection changes then call update_details, which rewrites the summary and, when the pane
 * is open, its tags and files.
 */
#include "ui/app/view_modes.hpp"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/book_metadata/book_metadata.hpp"
#include "core/failures.hpp"
#include "core/store/classification.hpp"
#include "core/store/collections.hpp"
#include "core/store/works.hpp"
#include "ui/app/results_area.hpp"
#include "ui/app/window_state.hpp"
#include "ui/app/results.hpp"
#include "ui/app/row_menus.hpp"
#include "ui/detail_pane.hpp"
#include "ui/dialogs.hpp"
#include "ui/mosaic.hpp"
#include "ui/work_view.hpp"

namespace ombrelis::ui {

namespace {

// Maps a metadata source to the message key that names it. Any other source gives null, and
// metadata_lines then drops that line.
const char* source_message(const std::string& source) {
    if (source == "epub-embedded") return "epub_integre";
    if (source == "pdf-embedded") return "pdf_integre";
    if (source == "opf") return "compagnon_metadata_opf";
    return nullptr;
}

// Each item becomes a range from its own column to the last result column, so whole rows are
// selected rather than single cells.
QItemSelection rows_selection(const std::vector<QModelIndex>& items) {
    QItemSelection selection;
    for (const QModelIndex& item : items) selection.select(item, item.siblingAtColumn(RESULT_COLUMNS - 1));
    return selection;
}

}  // namespace

ViewModes::ViewModes(ResultsArea& area)
    : QObject(&area), area_(area), context_(area.context_), state_(area.context_.state) {}

void ViewModes::build(QVBoxLayout* column) {
    Results& results = *area_.results_;
    Mosaic::Callbacks callbacks;
    // A mosaic click that comes without modifiers is treated as a plain click.
    callbacks.select = [this](const QModelIndex& item, std::optional<Qt::KeyboardModifiers> modifiers) {
        select_tile(item, modifiers.value_or(Qt::NoModifier));
    };
    callbacks.state = [this](const ResultRow& row) { return area_.results_->file_state(row); };
    callbacks.badge = [this](const ResultRow& row) { return area_.results_->change_badge(row); };
    callbacks.open_format = [this](const QModelIndex& work, const std::string& extension) { expand_format(work, extension); };
    callbacks.menu = [this](const QModelIndex& item, const ContextRequest& request) {
        area_.row_menus_->show_tile_menu(item, request);
    };
    mosaic_ = new Mosaic(&area_, results.model_, callbacks, platform_covers(context_.platform));
    // Sharing the table's selection model is what makes a selection in one view the selection in
    // the other.
    mosaic_->setSelectionModel(results.table_->selectionModel());
    mosaic_->hide();
    column->addWidget(mosaic_, 1);
    FormatFiles::StateText state = [this](const ResultRow& row) { return area_.results_->annotated_state(row); };
    FormatFiles::MenuCallback member_menu = [this](QTreeView* table, const ResultRow& row, const ContextRequest& request) {
        area_.row_menus_->show_member_menu(table, row, request);
    };
    // The mosaic's list gets a close callback; the detail pane's list below gets none.
    mosaic_files_ = new FormatFiles(&area_, state, member_menu, [this] { close_format(); });
    mosaic_files_->setObjectName(QStringLiteral("mosaic_files"));
    mosaic_files_->hide();
    column->addWidget(mosaic_files_);

    detail_pane_ = new DetailPane(area_.panes_, platform_covers(context_.platform));
    area_.panes_->addWidget(detail_pane_);
    area_.panes_->setStretchFactor(1, 1);
    detail_pane_->hide();
    area_.row_menus_->hook_detail_title(detail_pane_->title);
    detail_files_ = new FormatFiles(detail_pane_->panel, state, member_menu);
    detail_files_->setObjectName(QStringLiteral("detail_files"));
    detail_files_->hide();
    // Just above the cover, 4 pixels above and 8 below.
    int at = detail_pane_->panel_layout->indexOf(detail_pane_->cover);
    detail_pane_->panel_layout->insertSpacing(at, 8);
    detail_pane_->panel_layout->insertWidget(at, detail_files_);
    detail_pane_->panel_layout->insertSpacing(at, 4);

    table_ = results.table_;
    // Mouse presses are filtered on the viewport, the widget that receives them, not on the table
    // itself.
    table_viewport_ = results.table_->viewport();
    table_viewport_->installEventFilter(this);
    area_.panes_->installEventFilter(this);
    area_.list_details_->installEventFilter(this);
    area_.details_label_->installEventFilter(this);
    // A change of language changes the summary text, so its long words are broken again.
    connect(&ui::locale(&area_), &Locale::changed, this, [this] { break_summary_words(); });
    QItemSelectionModel* selection = results.table_->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { update_details(); });
    connect(selection, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // Moving with the keys alone sets the anchor of the next Shift range.
        if (!(QGuiApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
            selection_anchor_ = current.siblingAtColumn(0);
        update_details();
    });
}

void ViewModes::text_changed() {
    if (mosaic_->isVisible()) {
        mosaic_->redraw();
        mosaic_->reveal(mosaic_->active_tile());
    }
}

// One tile row plus the gap, plus the frame at top and bottom.
int ViewModes::tile_row_height() const { return mosaic_->row_height() + GAP + 2 * mosaic_->frameWidth(); }

bool ViewModes::details_open() const { return state_.details_open(); }

void ViewModes::change_results_view() {
    if (state_.busy()) return;
    try {
        save_results_view(context_.catalogue, state_.view_mode(), state_.details_visible());
    } catch (const Failure& failure) {
        // If the write fails, the state is reset to what the catalogue holds. The view is still
        // arranged from the state afterwards.
        try {
            ViewPreferences stored = view_preferences(context_.catalogue);
            state_.set_view_mode(stored.mode);
            state_.set_details_visible(stored.details);
        } catch (const Failure&) {
            // The marks stay as chosen when even reading fails.
        }
        showerror(context_.window, msg("vue_des_resultats"), Text(error_text(failure)));
    }
    // Runs in both cases, so the area always matches the state, whether it holds the new choice or
    // the restored one.
    apply_results_view();
    update_details();
    if (state_.mosaic()) {
        mosaic_->setFocus();
    } else {
        // In the list view, the current index moves to the active result's name column without
        // changing the selection, so the keys continue from it.
        QModelIndex active = area_.results_->active_result();
        if (active.isValid())
            area_.results_->table_->selectionModel()->setCurrentIndex(active.siblingAtColumn(COLUMN_NAME), QItemSelectionModel::NoUpdate);
        area_.results_->table_->setFocus();
    }
    state_.notify();
}

void ViewModes::apply_results_view() {
    bool open = details_open();
    // Closing the pane makes it forget its content before it is hidden and detached.
    if (!open && detail_attached_) {
        detail_pane_->forget();
        detail_pane_->hide();
        detail_attached_ = false;
    }
    if (state_.mosaic()) {
        area_.panes_->hide();
        mosaic_->show();
        show_mosaic_page();
    } else {
        // Leaving the mosaic closes its format list and clears its page.
        close_format();
        mosaic_->clear_page();
        mosaic_->hide();
        area_.panes_->show();
    }
    if (open) {
        area_.list_details_->hide();
        if (!detail_attached_) {
            detail_pane_->setVisible(true);
            detail_attached_ = true;
            // The split is set once each time the pane opens. layout_detail clears the pending
            // flag, so later resizes leave the divider where the user puts it.
            area_.detail_layout_pending_ = true;
            layout_detail();
        }
    } else {
        area_.list_details_->show();
    }
}

void ViewModes::layout_detail() {
    int width = area_.panes_->width();
    // While the splitter is hidden or narrower than 200 px, the flag stays set. The Resize filter
    // retries once the width is usable.
    if (!area_.detail_layout_pending_ || width < 200 || !detail_attached_ || !area_.panes_->isVisible()) return;
    // The divider's left edge lands at 54 %: the handle's own width comes out of the pane.
    int table = width * 54 / 100;
    area_.panes_->setSizes({table, std::max(1, width - table - area_.panes_->handleWidth())});
    area_.detail_layout_pending_ = false;
}

void ViewModes::set_grouping(bool on) {
    try {
        save_groups_enabled(context_.catalogue, on);
    } catch (const Failure& failure) {
        // If the write fails, the state is set to the opposite of what was asked, undoing the
        // check mark.
        state_.set_grouped_books(!on);
        showerror(context_.window, msg("regroupement"), Text(error_text(failure)));
        return;
    }
    state_.set_grouped_books(on);
    area_.results_->refresh_results(true);
}

void ViewModes::toggle_grouping() { set_grouping(state_.grouped_books()); }

QModelIndex ViewModes::mosaic_item(const QModelIndex& index) { return Mosaic::tile_of(index); }

void ViewModes::show_mosaic_page() {
    if (!state_.mosaic()) return;
    // The mosaic opens on the tile of the active result, or on its work if the active row is a
    // member.
    mosaic_->show_page(state_.library(), mosaic_item(area_.results_->active_result()));
}

void ViewModes::page_shown() {
    close_format();
    if (state_.mosaic()) show_mosaic_page();
    update_details();
}

void ViewModes::expand_format(const QModelIndex& work, const std::string& extension) {
    // Choosing the same work and format again closes the list, so the entry toggles.
    if (expanded_format_ && expanded_format_->first == QPersistentModelIndex(work) && expanded_format_->second == extension) {
        close_format();
        return;
    }
    const ResultRow* row = area_.results_->model_->row(work);
    if (!row) return;
    std::vector<ResultRow> members;
    // Only the work's members with exactly this extension are listed. An empty extension matches
    // members that have none.
    for (const ResultRow& member : row->members)
        if (member.extension == extension) members.push_back(member);
    // select_tile runs before expanded_format_ is set, so it closes a list open for another work
    // without closing this one.
    select_tile(work);
    expanded_format_ = std::make_pair(QPersistentModelIndex(work), extension);
    // For example, pdf is shown as PDF; an empty extension shows the no-extension message.
    Text format = extension.empty() ? Text(msg("sans_extension")) : Text(QString::fromStdString(extension).toUpper());
    mosaic_files_->show(members, join(" · ", {Value(row->title.empty() ? row->name : row->title),
                                             format_label(format, std::int64_t(members.size())).value(),
                                             Value(msg("formats_et_emplacements"))}));
    mosaic_files_->setVisible(true);
}

void ViewModes::close_format() {
    expanded_format_.reset();
    if (!mosaic_files_) return;
    // The keyboard stays in the mosaic the list belonged to, not wherever Qt's chain leads. The
    // window's own focus child counts, as the window may be inactive for a moment (a popup just
    // closed) when the page arrives.
    bool had_focus = mosaic_files_->isAncestorOf(mosaic_files_->window()->focusWidget());
    mosaic_files_->hide();
    if (had_focus && mosaic_ && mosaic_->isVisible()) mosaic_->setFocus(Qt::OtherFocusReason);
}

void ViewModes::select_tile(const QModelIndex& clicked, Qt::KeyboardModifiers modifiers) {
    // A click on any column counts for the whole row, which is held in column 0.
    QModelIndex item = clicked.siblingAtColumn(0);
    if (!item.isValid()) return;
    // mosaic_item maps a member to its work, so clicking a member of the listed work keeps the
    // list open; any other tile closes it.
    if (expanded_format_ && QModelIndex(expanded_format_->first) != mosaic_item(item)) close_format();
    QTreeView* table = area_.results_->table_;
    QItemSelectionModel* selection = table->selectionModel();
    ResultsModel* model = area_.results_->model_;
    if (modifiers & Qt::ShiftModifier) {
        // For Shift, the visible order is rebuilt: top-level rows, each followed, in the list view
        // only, by the members of expanded works.
        std::vector<QModelIndex> order;
        for (int r = 0; r < model->rowCount(); ++r) {
            QModelIndex top = model->index(r, 0);
            order.push_back(top);
            if (!state_.mosaic() && table->isExpanded(top))
                for (int m = 0; m < model->rowCount(top); ++m) order.push_back(model->index(m, 0, top));
        }
        // The range runs from the anchor, or from the active result when no anchor is set.
        QModelIndex start = selection_anchor_.isValid() ? QModelIndex(selection_anchor_) : area_.results_->active_result();
        auto from = std::find(order.begin(), order.end(), start);
        auto to = std::find(order.begin(), order.end(), item);
        std::vector<QModelIndex> range;
        // If either end is missing from the order, such as a member of a work collapsed since,
        // only the clicked row is selected.
        if (from == order.end() || to == order.end()) {
            range.push_back(item);
        } else {
            // For example, with the anchor on row 5 and a click on row 2, the ends are swapped and
            // rows 2 to 5 replace the selection.
            if (from > to) std::swap(from, to);
            range.assign(from, to + 1);
        }
        selection->select(rows_selection(range), QItemSelectionModel::ClearAndSelect);
    } else if (modifiers & Qt::ControlModifier) {
        // Ctrl toggles the row and makes it the anchor of the next Shift range.
        selection_anchor_ = item;
        selection->select(rows_selection({item}), QItemSelectionModel::Toggle);
    } else {
        selection_anchor_ = item;
        selection->select(rows_selection({item}), QItemSelectionModel::ClearAndSelect);
    }
    // setCurrentIndex fires currentChanged, whose handler may reset the anchor. The anchor is
    // saved and restored so the handler cannot replace the one chosen here.
    QPersistentModelIndex anchor = selection_anchor_;
    // The first column is hidden: the focus mark and the arrow keys start from the name.
    selection->setCurrentIndex(item.siblingAtColumn(COLUMN_NAME), QItemSelectionModel::NoUpdate);
    selection_anchor_ = anchor;
    table->scrollTo(item.siblingAtColumn(COLUMN_NAME));
    // In the mosaic, the tile is also scrolled into view.
    if (state_.mosaic()) mosaic_->reveal(item);
    update_details();
}

std::vector<Text> ViewModes::metadata_lines(const ResultRow& row) const {
    std::vector<Text> lines;
    // A non-empty change badge comes first.
    Text badge = area_.results_->change_badge(row);
    if (!badge.reference().empty()) lines.push_back(badge);
    auto add = [&lines](const char* label, const std::string& value, const std::string& source) {
        const char* key = source_message(source);
        // Empty values and unknown sources add nothing.
        if (value.empty() || !key) return;
        lines.push_back(msg("metadata_value", {{"label", msg(label)}, {"value", value}, {"source", msg(key)}}));
    };
    add("titre", row.title, row.title_source);
    add("auteur_s", row.author, row.author_source);
    return lines;
}

void ViewModes::update_details() {
    if (!detail_pane_) return;
    const ResultRow* row = area_.results_->selected_file();
    // A work row has no full path of its own, so the path field is emptied.
    bool work = row && row->is_work();
    area_.full_path_->setText(row && !work ? to_qt(row->full_path) : QString());
    // The cursor goes to the start so a long path shows its beginning.
    area_.full_path_->setCursorPosition(0);
    std::vector<Text> lines;
    if (row) {
        Text state = area_.results_->file_state(*row);
        Message location = msg("collections_file_source", {{"collections", row->collection_names},
                                                           {"state", state.value()},
                                                           {"source", state_label(row->root_state)}});
        lines = metadata_lines(*row);
        // A work gets a one-line summary with its title and file count. A file gets its name and
        // location on one line, then its metadata lines.
        if (work) {
            area_.details_->set(msg("work_in_view", {{"title", row->title},
                                                   {"files", plural("file_count", std::int64_t(row->members.size()))}}));
        } else {
            std::vector<Value> first{msg("label_value", {{"label", msg("nom")}, {"value", row->name}}), "  |  ", location};
            std::vector<Value> all{join("", first)};
            for (const Text& line : lines) all.push_back(line.value());
            area_.details_->set(join("\n", all));
        }
    } else {
        area_.details_->set(msg("selectionnez_un_resultat_pour_afficher_son"));
    }
    break_summary_words();

    if (details_open()) {
        // A cover is shown only in the books library and only for a book extension.
        bool cover = state_.library() == "books" && row && is_book_extension(row->extension);
        std::vector<Text> pane_lines;
        try {
            // A work lists its tags that have a positive count, joined by commas. A file gets its
            // metadata lines, its own tags and whether it is a favourite.
            if (work && row->work_id) {
                std::vector<std::string> names;
                for (const TagCount& tag : work_classification(context_.catalogue, *row->work_id))
                    if (tag.count > 0) names.push_back(tag.name);
                if (!names.empty()) {
                    std::string joined;
                    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
                    pane_lines.push_back(msg("work_tags", {{"names", joined}}));
                }
            } else if (row) {
                pane_lines = lines;
                // The counts cover only this row's location.
                ClassificationCounts counts = classification(context_.catalogue, state_.library(), {row->location()});
                std::string joined;
                for (const TagCount& tag : counts.tags)
                    if (tag.count > 0) joined += (joined.empty() ? "" : ", ") + tag.name;
                if (!joined.empty()) pane_lines.push_back(msg("file_tags", {{"names", joined}}));
                pane_lines.push_back(msg(counts.favorites > 0 ? "favori" : "hors_favoris"));
            }
        } catch (const Failure& failure) {
            // The catalogue file itself is unusable: the pane says so where the tags would be.
            pane_lines.push_back(Text(error_text(failure)));
        }
        // The file list under the pane appears only for works.
        if (work) {
            detail_files_->show(row->members);
            detail_files_->setVisible(true);
        } else {
            detail_files_->hide();
        }
        // row may be null here, in which case the pane gets an empty state text.
        detail_pane_->show(row, pane_lines, row ? area_.results_->file_state(*row) : Text(), cover, work);
    } else if (state_.mosaic()) {
        mosaic_->viewport()->update();
    }
    state_.notify();
}

QString ViewModes::summary() const { return area_.details_->get(); }

void ViewModes::break_summary_words() {
    // The width is at least 1, so a list not yet laid out, at width 0, still gives a usable width.
    break_long_words(area_.details_label_, std::max(1, area_.list_details_->width()));
}

bool ViewModes::eventFilter(QObject* watched, QEvent* event) {
    // Without the table the window is being destroyed: nothing left to arrange.
    if (!table_) return QObject::eventFilter(watched, event);
    // Each resize of the splitter retries a pending first layout.
    if (watched == area_.panes_ && event->type() == QEvent::Resize) {
        layout_detail();
    } else if ((watched == area_.list_details_ && event->type() == QEvent::Resize) ||
               (watched == area_.details_label_ && event->type() == QEvent::FontChange)) {
        break_summary_words();
    } else if (watched == table_viewport_.data() &&
               (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only left-button presses and drags are taken over; other buttons reach the table as
        // usual.
        if (!(mouse->buttons() & Qt::LeftButton)) return false;
        QModelIndex index = area_.results_->table_->indexAt(mouse->position().toPoint());
        // The expander column toggles works as Qt does it.
        if (!index.isValid() || index.column() == COLUMN_TREE) return false;
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            // Focus goes to the table first, so the keys continue from the clicked row.
            area_.results_->table_->setFocus(Qt::MouseFocusReason);
            select_tile(index, mouse->modifiers());
        }
        // Dragging selects nothing more: the selection rules are those of clicks.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ombrelis::ui
