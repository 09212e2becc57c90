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
#include "ui/app/app.hpp"
#include "ui/app/results.hpp"
#include "ui/app/row_menus.hpp"
#include "ui/detail_pane.hpp"
#include "ui/dialogs.hpp"
#include "ui/mosaic.hpp"
#include "ui/work_view.hpp"

namespace ombrelis::ui {

namespace {

const char* source_message(const std::string& source) {
    if (source == "epub-embedded") return "epub_integre";
    if (source == "pdf-embedded") return "pdf_integre";
    if (source == "opf") return "compagnon_metadata_opf";
    return nullptr;
}

QItemSelection rows_selection(const std::vector<QModelIndex>& items) {
    QItemSelection selection;
    for (const QModelIndex& item : items) selection.select(item, item.siblingAtColumn(RESULT_COLUMNS - 1));
    return selection;
}

}  // namespace

ViewModes::ViewModes(App& app) : QObject(&app), app_(app) {}

void ViewModes::build() {
    Results& results = *app_.results;
    Mosaic::Callbacks callbacks;
    callbacks.select = [this](const QModelIndex& item, std::optional<Qt::KeyboardModifiers> modifiers) {
        select_tile(item, modifiers.value_or(Qt::NoModifier));
    };
    callbacks.state = [this](const ResultRow& row) { return app_.results->file_state(row); };
    callbacks.badge = [this](const ResultRow& row) { return app_.results->change_badge(row); };
    callbacks.open_format = [this](const QModelIndex& work, const std::string& extension) { expand_format(work, extension); };
    callbacks.menu = [this](const QModelIndex& item, const ContextRequest& request) {
        app_.row_menus->show_tile_menu(item, request);
    };
    mosaic = new Mosaic(app_.results_pane, results.model, callbacks, platform_covers(*app_.platform));
    mosaic->setSelectionModel(app_.table->selectionModel());
    mosaic->hide();
    auto* column = static_cast<QVBoxLayout*>(app_.results_pane->layout());
    column->addWidget(mosaic, 1);
    FormatFiles::StateText state = [this](const ResultRow& row) { return app_.results->annotated_state(row); };
    FormatFiles::MenuCallback member_menu = [this](QTreeView* table, const ResultRow& row, const ContextRequest& request) {
        app_.row_menus->show_member_menu(table, row, request);
    };
    mosaic_files = new FormatFiles(app_.results_pane, state, member_menu, [this] { close_format(); });
    mosaic_files->hide();
    column->addWidget(mosaic_files);
    app_.mosaic = mosaic;
    app_.mosaic_files = mosaic_files;

    detail_pane = new DetailPane(app_.result_panes, platform_covers(*app_.platform));
    app_.result_panes->addWidget(detail_pane);
    app_.result_panes->setStretchFactor(1, 1);
    detail_pane->hide();
    app_.row_menus->hook_detail_title(detail_pane->title);
    detail_files = new FormatFiles(detail_pane->panel, state, member_menu);
    detail_files->hide();
    // Just above the cover, 4 pixels above and 8 below.
    int at = detail_pane->panel_layout->indexOf(detail_pane->cover);
    detail_pane->panel_layout->insertSpacing(at, 8);
    detail_pane->panel_layout->insertWidget(at, detail_files);
    detail_pane->panel_layout->insertSpacing(at, 4);
    app_.detail_pane = detail_pane;
    app_.detail_files = detail_files;

    table_ = app_.table;
    table_viewport_ = app_.table->viewport();
    table_viewport_->installEventFilter(this);
    app_.result_panes->installEventFilter(this);
    app_.list_details->installEventFilter(this);
    app_.details_label->installEventFilter(this);
    connect(&ui::locale(&app_), &Locale::changed, this, [this] { break_summary_words(); });
    QItemSelectionModel* selection = app_.table->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { update_details(); });
    connect(selection, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // Moving with the keys alone sets the anchor of the next Shift range.
        if (!(QGuiApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
            selection_anchor = current.siblingAtColumn(0);
        update_details();
    });
    connect(&app_, &App::text_changed, this, [this] {
        if (mosaic->isVisible()) {
            mosaic->redraw();
            mosaic->reveal(mosaic->active_tile());
        }
    });
}

bool ViewModes::details_open() const { return app_.view_mode == "list" && app_.details_visible; }

void ViewModes::change_results_view() {
    if (app_.busy()) return;
    try {
        save_results_view(app_.catalogue, app_.view_mode, app_.details_visible);
    } catch (const Failure& failure) {
        try {
            ViewPreferences stored = view_preferences(app_.catalogue);
            app_.view_mode = stored.mode;
            app_.details_visible = stored.details;
        } catch (const Failure&) {
            // The marks stay as chosen when even reading fails.
        }
        showerror(app_.window, msg("vue_des_resultats"), Text(error_text(failure)));
    }
    apply_results_view();
    update_details();
    if (app_.view_mode == "mosaic") {
        mosaic->setFocus();
    } else {
        QModelIndex active = app_.results->active_result();
        if (active.isValid())
            app_.table->selectionModel()->setCurrentIndex(active.siblingAtColumn(COLUMN_NAME), QItemSelectionModel::NoUpdate);
        app_.table->setFocus();
    }
    app_.update_controls();
}

void ViewModes::apply_results_view() {
    bool open = details_open();
    if (!open && detail_attached) {
        detail_pane->forget();
        detail_pane->hide();
        detail_attached = false;
    }
    if (app_.view_mode == "mosaic") {
        app_.result_panes->hide();
        mosaic->show();
        show_mosaic_page();
    } else {
        close_format();
        mosaic->clear_page();
        mosaic->hide();
        app_.result_panes->show();
    }
    if (open) {
        app_.list_details->hide();
        if (!detail_attached) {
            detail_pane->setVisible(true);
            detail_attached = true;
            app_.detail_layout_pending = true;
            layout_detail();
        }
    } else {
        app_.list_details->show();
    }
}

void ViewModes::layout_detail() {
    int width = app_.result_panes->width();
    if (!app_.detail_layout_pending || width < 200 || !detail_attached || !app_.result_panes->isVisible()) return;
    // The divider's left edge lands at 54 %: the handle's own width comes out of the pane.
    int table = width * 54 / 100;
    app_.result_panes->setSizes({table, std::max(1, width - table - app_.result_panes->handleWidth())});
    app_.detail_layout_pending = false;
}

void ViewModes::set_grouping(bool on) {
    try {
        save_groups_enabled(app_.catalogue, on);
    } catch (const Failure& failure) {
        app_.grouped_books = !on;
        app_.update_controls();
        showerror(app_.window, msg("regroupement"), Text(error_text(failure)));
        return;
    }
    app_.grouped_books = on;
    app_.refresh_results(true);
}

void ViewModes::toggle_grouping() { set_grouping(app_.grouped_books); }

QModelIndex ViewModes::mosaic_item(const QModelIndex& index) { return Mosaic::tile_of(index); }

void ViewModes::show_mosaic_page() {
    if (app_.view_mode != "mosaic") return;
    mosaic->show_page(app_.library, mosaic_item(app_.results->active_result()));
}

void ViewModes::page_shown() {
    close_format();
    if (app_.view_mode == "mosaic") show_mosaic_page();
    update_details();
}

void ViewModes::expand_format(const QModelIndex& work, const std::string& extension) {
    if (expanded_format && expanded_format->first == QPersistentModelIndex(work) && expanded_format->second == extension) {
        close_format();
        return;
    }
    const ResultRow* row = app_.results->model->row(work);
    if (!row) return;
    std::vector<ResultRow> members;
    for (const ResultRow& member : row->members)
        if (member.extension == extension) members.push_back(member);
    select_tile(work);
    expanded_format = std::make_pair(QPersistentModelIndex(work), extension);
    Text format = extension.empty() ? Text(msg("sans_extension")) : Text(QString::fromStdString(extension).toUpper());
    mosaic_files->show(members, join(" · ", {Value(row->title.empty() ? row->name : row->title),
                                             format_label(format, std::int64_t(members.size())).value(),
                                             Value(msg("formats_et_emplacements"))}));
    mosaic_files->setVisible(true);
}

void ViewModes::close_format() {
    expanded_format.reset();
    if (mosaic_files) mosaic_files->hide();
}

void ViewModes::select_tile(const QModelIndex& clicked, Qt::KeyboardModifiers modifiers) {
    QModelIndex item = clicked.siblingAtColumn(0);
    if (!item.isValid()) return;
    if (expanded_format && QModelIndex(expanded_format->first) != mosaic_item(item)) close_format();
    QTreeView* table = app_.table;
    QItemSelectionModel* selection = table->selectionModel();
    ResultsModel* model = app_.results->model;
    if (modifiers & Qt::ShiftModifier) {
        std::vector<QModelIndex> order;
        for (int r = 0; r < model->rowCount(); ++r) {
            QModelIndex top = model->index(r, 0);
            order.push_back(top);
            if (app_.view_mode != "mosaic" && table->isExpanded(top))
                for (int m = 0; m < model->rowCount(top); ++m) order.push_back(model->index(m, 0, top));
        }
        QModelIndex start = selection_anchor.isValid() ? QModelIndex(selection_anchor) : app_.results->active_result();
        auto from = std::find(order.begin(), order.end(), start);
        auto to = std::find(order.begin(), order.end(), item);
        std::vector<QModelIndex> range;
        if (from == order.end() || to == order.end()) {
            range.push_back(item);
        } else {
            if (from > to) std::swap(from, to);
            range.assign(from, to + 1);
        }
        selection->select(rows_selection(range), QItemSelectionModel::ClearAndSelect);
    } else if (modifiers & Qt::ControlModifier) {
        selection_anchor = item;
        selection->select(rows_selection({item}), QItemSelectionModel::Toggle);
    } else {
        selection_anchor = item;
        selection->select(rows_selection({item}), QItemSelectionModel::ClearAndSelect);
    }
    QPersistentModelIndex anchor = selection_anchor;
    // The first column is hidden: the focus mark and the arrow keys start from the name.
    selection->setCurrentIndex(item.siblingAtColumn(COLUMN_NAME), QItemSelectionModel::NoUpdate);
    selection_anchor = anchor;
    table->scrollTo(item.siblingAtColumn(COLUMN_NAME));
    if (app_.view_mode == "mosaic") mosaic->reveal(item);
    update_details();
}

std::vector<Text> ViewModes::metadata_lines(const ResultRow& row) const {
    std::vector<Text> lines;
    Text badge = app_.results->change_badge(row);
    if (!badge.reference().empty()) lines.push_back(badge);
    auto add = [&lines](const char* label, const std::string& value, const std::string& source) {
        const char* key = source_message(source);
        if (value.empty() || !key) return;
        lines.push_back(msg("metadata_value", {{"label", msg(label)}, {"value", value}, {"source", msg(key)}}));
    };
    add("titre", row.title, row.title_source);
    add("auteur_s", row.author, row.author_source);
    return lines;
}

void ViewModes::update_details() {
    if (!detail_pane) return;
    const ResultRow* row = app_.results->selected_file();
    bool work = row && row->is_work();
    app_.full_path->setText(row && !work ? to_qt(row->full_path) : QString());
    app_.full_path->setCursorPosition(0);
    std::vector<Text> lines;
    if (row) {
        Text state = app_.results->file_state(*row);
        Message location = msg("collections_file_source", {{"collections", row->collection_names},
                                                           {"state", state.value()},
                                                           {"source", state_label(row->root_state)}});
        lines = metadata_lines(*row);
        if (work) {
            app_.details->set(msg("work_in_view", {{"title", row->title},
                                                   {"files", plural("file_count", std::int64_t(row->members.size()))}}));
        } else {
            std::vector<Value> first{msg("label_value", {{"label", msg("nom")}, {"value", row->name}}), "  |  ", location};
            std::vector<Value> all{join("", first)};
            for (const Text& line : lines) all.push_back(line.value());
            app_.details->set(join("\n", all));
        }
    } else {
        app_.details->set(msg("selectionnez_un_resultat_pour_afficher_son"));
    }
    break_summary_words();

    if (details_open()) {
        bool cover = app_.library == "books" && row && is_book_extension(row->extension);
        std::vector<Text> pane_lines;
        try {
            if (work && row->work_id) {
                std::vector<std::string> names;
                for (const TagCount& tag : work_classification(app_.catalogue, *row->work_id))
                    if (tag.count > 0) names.push_back(tag.name);
                if (!names.empty()) {
                    std::string joined;
                    for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
                    pane_lines.push_back(msg("work_tags", {{"names", joined}}));
                }
            } else if (row) {
                pane_lines = lines;
                ClassificationCounts counts = classification(app_.catalogue, app_.library, {row->location()});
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
        if (work) {
            detail_files->show(row->members);
            detail_files->setVisible(true);
        } else {
            detail_files->hide();
        }
        detail_pane->show(row, pane_lines, row ? app_.results->file_state(*row) : Text(), cover, work);
    } else if (app_.view_mode == "mosaic") {
        mosaic->viewport()->update();
    }
    app_.update_controls();
}

void ViewModes::break_summary_words() {
    break_long_words(app_.details_label, std::max(1, app_.list_details->width()));
}

bool ViewModes::eventFilter(QObject* watched, QEvent* event) {
    // Without the table the window is being destroyed: nothing left to arrange.
    if (!table_) return QObject::eventFilter(watched, event);
    if (watched == app_.result_panes && event->type() == QEvent::Resize) {
        layout_detail();
    } else if ((watched == app_.list_details && event->type() == QEvent::Resize) ||
               (watched == app_.details_label && event->type() == QEvent::FontChange)) {
        break_summary_words();
    } else if (watched == table_viewport_.data() &&
               (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) return false;
        QModelIndex index = app_.table->indexAt(mouse->position().toPoint());
        // The expander column toggles works as Qt does it.
        if (!index.isValid() || index.column() == COLUMN_TREE) return false;
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            app_.table->setFocus(Qt::MouseFocusReason);
            select_tile(index, mouse->modifiers());
        }
        // Dragging selects nothing more: the selection rules are those of clicks.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ombrelis::ui
