// The results list: searching, refilling the page while keeping the selection, paging, sorting,
// cell texts and column widths.
#include "ui/app/results.hpp"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <ctime>
#include <set>

#include "core/failures.hpp"
#include "core/store/collections.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/resize_watch.hpp"
#include "ui/app/results_area.hpp"
#include "ui/app/search_bar.hpp"
#include "ui/app/status_area.hpp"
#include "ui/app/window_state.hpp"
#include "ui/app/view_modes.hpp"
#include "ui/dialogs.hpp"
#include "ui/search_worker.hpp"
#include "ui/work_view.hpp"

namespace ombrelis::ui {

namespace {

// Notes the widths when a button goes down on the heading row, and saves what changed once it is
// released and the window is idle.
class HeaderPresses final : public QObject {
public:
    // Parented to the header's viewport, so it dies with it. The viewport, not the header,
    // receives the mouse events.
    HeaderPresses(Results& results, QWidget* viewport) : QObject(viewport), results_(results) {
        viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            results_.heading_pressed();
        else if (event->type() == QEvent::MouseButtonRelease)
            results_.heading_released();
        // Returning false lets the header still handle the press, both for resizing and for
        // sorting clicks.
        return false;
    }

private:
    Results& results_;
};

// An answer quicker than this shows no sign of waiting, so fast searches never flicker the cursor.
constexpr int BUSY_SIGN_MS = 150;

Message heading_message(const ResultColumnSpec& spec) {
    // The size column shows "taille_o" as its heading, while sorting still uses spec.heading.
    return msg(std::string_view(spec.column) == "size" ? "taille_o" : spec.heading);
}

}  // namespace

Results::Results(ResultsArea& area)
    : QObject(&area), area_(area), context_(area.context_), state_(area.context_.state) {
    model_ = new ResultsModel(this);
    // A single-shot timer that schedule_search restarts on each call, so a burst of typing leads
    // to one search after SEARCH_DELAY_MS of quiet.
    pending_search_ = new QTimer(this);
    pending_search_->setSingleShot(true);
    pending_search_->setInterval(SEARCH_DELAY_MS);
    connect(pending_search_, &QTimer::timeout, this, [this] { refresh_results(); });
    connect(&ui::locale(), &Locale::changed, model_, &ResultsModel::retranslate);
    // The wait cursor appears only when an answer takes longer than BUSY_SIGN_MS. show_busy(false)
    // stops this timer before it fires.
    busy_sign_ = new QTimer(this);
    busy_sign_->setSingleShot(true);
    busy_sign_->setInterval(BUSY_SIGN_MS);
    connect(busy_sign_, &QTimer::timeout, this, [this] { show_busy(true); });
    // Each answer arrives through show_answer, which uses table_ without checking it, so build
    // must run before the first answer.
    worker_ = std::make_unique<SearchWorker>(context_.catalogue, [this](SearchAnswer answer) { show_answer(std::move(answer)); });
    // Starting values so that follow_state reacts only to changes, not to the state already in
    // force.
    archive_running_ = state_.archive_running();
    scanning_ = state_.scanning();
    connect(&state_, &WindowState::changed, this, &Results::follow_state);
}

Results::~Results() = default;

QTreeView* Results::build(QWidget* parent) {
    table_ = scroll_tree(parent, QAbstractItemView::ExtendedSelection);
    table_->setObjectName(QStringLiteral("table"));
    table_->setModel(model_);
    table_->setRootIsDecorated(true);
    table_->setItemsExpandable(true);
    set_accessible_name(table_, msg("vue_des_resultats"));
    QHeaderView* header = table_->header();
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setMinimumSectionSize(24);
    header->setTextElideMode(Qt::ElideNone);
    for (int column = 0; column < RESULT_COLUMNS; ++column) header->setSectionResizeMode(column, QHeaderView::Interactive);
    // The expander column has a fixed width; it and the path column start hidden and are shown
    // only while grouping.
    header->setSectionResizeMode(COLUMN_TREE, QHeaderView::Fixed);
    header->resizeSection(COLUMN_TREE, EXPANDER_WIDTH);
    header->resizeSection(COLUMN_PATH, PATH_WIDTH);
    table_->setColumnHidden(COLUMN_TREE, true);
    table_->setColumnHidden(COLUMN_PATH, true);
    table_->setTextElideMode(Qt::ElideRight);
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        // Headings from COLUMN_NAME to COLUMN_STATE map to RESULT_COLUMN_SPECS by their offset
        // from COLUMN_NAME. Clicks on any other heading do nothing.
        if (column >= COLUMN_NAME && column <= COLUMN_STATE)
            sort_by(RESULT_COLUMN_SPECS[column - COLUMN_NAME].heading);
    });
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        // The minimum is enforced first. Resizes made by the code itself, under laying_out_, stop
        // here; a user resize of the name column becomes its new base width before the name column
        // is refitted.
        keep_minimum(column, size);
        if (laying_out_) return;
        if (column == COLUMN_NAME) name_base_ = size;
        fit_name_column();
    });
    new ResizeWatch(table_->viewport(), [this] { fit_name_column(); });
    new HeaderPresses(*this, header->viewport());
    // Collapsing a work deselects its members, which are now hidden.
    connect(table_, &QTreeView::collapsed, this, &Results::drop_collapsed_members);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        // Nothing happens when no row menu has been set.
        if (row_menu_) row_menu_(ContextRequest{table_->viewport(), point, table_->viewport()->mapToGlobal(point), false});
    });
    bind_context_keys(table_, [this](const ContextRequest& request) {
        if (row_menu_) row_menu_(request);
    });
    update_headings();
    return table_;
}

bool Results::grouping_active() const { return state_.library() == "books" && state_.grouped_books(); }

SearchArgs Results::search_args() const {
    SearchArgs args;
    args.collection = context_.sources.collection_id();
    args.query = context_.search.query();
    if (const ExtensionSelection& extensions = state_.extensions())
        args.extension = std::vector<std::string>(extensions->begin(), extensions->end());
    args.sort = state_.sort().first;
    args.descending = state_.sort().second;
    args.scope = context_.sources.scope();
    // One row more than a page reveals whether a next page exists; show_answer drops it. With a
    // page size of 50, page 2 asks for 51 rows starting at offset 100.
    args.limit = PAGE_SIZE + 1;
    args.offset = std::int64_t(page_) * PAGE_SIZE;
    args.library = context_.sources.filter_library();
    args.shelf = context_.sources.personal_shelf();
    args.locations = context_.sources.change_locations();
    args.grouped = grouping_active();
    return args;
}

void Results::schedule_search() {
    pending_search_->start();
}

// The pause after typing counts as searching, even before the worker has any request.
bool Results::searching() const { return pending_search_->isActive() || worker_->searching(); }

bool Results::indexing() const { return worker_->indexing(); }

// Returns true once no search is pending or running, and false if ms run out first.
bool Results::wait_for_page(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (searching()) {
        // The remaining time is recomputed on each round, so the total wait stays within ms even
        // when a pause leads to a worker search.
        int left = ms - int(clock.elapsed());
        if (left <= 0) return false;
        if (worker_->searching()) {
            worker_->wait(left);
        } else {
            // Only the pause after typing is left: its timer fires from the event loop, and the
            // search it starts is connected before this.
            QEventLoop loop;
            QTimer::singleShot(left, &loop, &QEventLoop::quit);
            connect(pending_search_, &QTimer::timeout, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    return true;
}

void Results::refresh_results(bool reset) {
    // Stopping the pause keeps a pending search from running a second time after this one.
    pending_search_->stop();
    // While an archive runs the request is dropped entirely, not postponed.
    if (state_.archive_running()) return;
    // Only move_page passes false, keeping the page it has just set.
    if (reset) page_ = 0;
    ++searches_;
    worker_->request(search_args(), page_, PAGE_SIZE);
    // The sign timer is not restarted while the cursor already shows busy.
    if (!busy_shown_) busy_sign_->start();
}

void Results::show_busy(bool busy) {
    if (!busy) busy_sign_->stop();
    if (busy == busy_shown_) return;
    busy_shown_ = busy;
    // The arrow stays: the list, the mosaic and the menus keep answering meanwhile.
    if (busy)
        area_.setCursor(Qt::BusyCursor);
    else
        area_.unsetCursor();
}

void Results::follow_state() {
    // Both checks act on transitions only, and pause or resume indexing once per change.
    if (state_.archive_running() != archive_running_) {
        archive_running_ = state_.archive_running();
        worker_->pause_index(archive_running_);
    }
    if (state_.scanning() != scanning_) {
        scanning_ = state_.scanning();
        // A synchronisation changed revisions: the index catches up now rather than at the next search.
        if (!scanning_) worker_->refresh_index();
    }
}

void Results::show_answer(SearchAnswer answer) {
    show_busy(false);
    page_ = int(answer.page);

    std::set<ResultKey> selected;
    std::optional<ResultKey> active;
    // The old selection is kept only when the page shown was from the same library. The rows are
    // then found again by ResultKey, not by position.
    if (result_library_ == state_.library()) {
        for (const QModelIndex& index : table_->selectionModel()->selectedRows(0))
            if (const ResultRow* row = model_->row(index)) selected.insert(ResultsModel::key(*row));
        if (const ResultRow* row = model_->row(active_result())) active = ResultsModel::key(*row);
    }
    // Open works are remembered by work id whatever the library.
    std::set<std::int64_t> expanded;
    for (int r = 0; r < model_->rowCount(); ++r) {
        QModelIndex index = model_->index(r, 0);
        const ResultRow* row = model_->row(index);
        if (row->is_work() && row->work_id && table_->isExpanded(index)) expanded.insert(*row->work_id);
    }

    result_library_ = state_.library();
    bool grouping = grouping_active();
    // The expander and path columns depend on grouping, which changes the remaining width, so the
    // name column is refitted.
    table_->setColumnHidden(COLUMN_TREE, !grouping);
    table_->setColumnHidden(COLUMN_PATH, !grouping);
    fit_name_column();
    table_->setRootIsDecorated(grouping);

    std::vector<ResultRow> rows = std::move(answer.rows);
    // A failure is reported in the status area, but the rows that came are still shown.
    if (answer.failure) context_.status.show_status(Text(*answer.failure));
    // With a page size of 50, 51 rows mean a next page exists, and the page keeps the first 50.
    more_ = rows.size() > std::size_t(PAGE_SIZE);
    if (more_) rows.resize(PAGE_SIZE);

    table_->selectionModel()->clear();
    model_->set_page(std::move(rows), [this](const ResultRow& row) { return result_values(row); });

    QItemSelection noted;
    QModelIndex first_noted;
    QModelIndex focus;
    // Selects the whole row across every column; the first match serves as the current row unless
    // the previously active row is found again.
    auto note = [&](const QModelIndex& index, const ResultRow& row) {
        ResultKey key = ResultsModel::key(row);
        if (!selected.count(key)) return;
        noted.select(index, index.siblingAtColumn(RESULT_COLUMNS - 1));
        if (!first_noted.isValid()) first_noted = index;
        if (active && *active == key) focus = index;
    };
    for (int r = 0; r < model_->rowCount(); ++r) {
        QModelIndex index = model_->index(r, 0);
        const ResultRow& row = *model_->row(index);
        note(index, row);
        // A work opens if it was open before or if any of its members was selected, so a kept
        // member selection stays visible.
        bool open = row.work_id && expanded.count(*row.work_id);
        for (int m = 0; m < int(row.members.size()); ++m) {
            QModelIndex member = model_->index(m, 0, index);
            open = open || selected.count(ResultsModel::key(row.members[std::size_t(m)]));
            note(member, row.members[std::size_t(m)]);
        }
        if (open && !row.members.empty()) table_->expand(index);
    }
    if (!noted.isEmpty()) {
        table_->selectionModel()->select(noted, QItemSelectionModel::ClearAndSelect);
        QModelIndex current = focus.isValid() ? focus : first_noted;
        // NoUpdate moves the current row without touching the selection just restored.
        table_->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }

    area_.previous_->setEnabled(page_ > 0);
    area_.next_->setEnabled(more_);
    // An empty page says why: no matching favourites, nothing on the chosen shelf, or no result at
    // all.
    if (model_->top_level_count() > 0) {
        area_.page_label_->set_text(msg("page", {{"page", page_ + 1}}));
    } else if (const Shelf* shelf = context_.sources.shelf() ? &*context_.sources.shelf() : nullptr) {
        auto key = std::get_if<std::string>(shelf);
        area_.page_label_->set_text(msg(key && *key == FAVORITES ? "aucun_favori_correspondant"
                                                               : "aucun_resultat_dans_ce_rayon"));
    } else {
        area_.page_label_->set_text(msg("aucun_resultat"));
    }
    if (area_.views_) area_.views_->page_shown();
    Q_EMIT page_shown();
}

void Results::move_page(int direction) {
    table_->selectionModel()->clear();
    // Going back from page 0 stays on page 0.
    page_ = std::max(0, page_ + direction);
    refresh_results(false);
}

void Results::sort_by(const std::string& heading) {
    // Clicking the sorted column reverses its order; any other column starts ascending.
    if (heading == state_.sort().first)
        set_sort(heading, !state_.sort().second);
    else
        set_sort(heading, false);
}

void Results::choose_sort_column(const std::string& heading) {
    // Choosing the column already in force from the menu keeps its order.
    if (heading != state_.sort().first) set_sort(heading, false);
    else update_headings();
}

void Results::choose_sort_order(bool descending) { set_sort(state_.sort().first, descending); }

void Results::set_sort(const std::string& heading, bool descending) {
    // Refused while busy; no new search runs when nothing changes. The headings and
    // state_.notify() run in every case.
    if (!state_.busy() && (state_.sort().first != heading || state_.sort().second != descending)) {
        state_.set_sort({heading, descending});
        refresh_results();
    }
    update_headings();
    state_.notify();
}

void Results::update_headings() {
    std::vector<Text> headings(RESULT_COLUMNS);
    for (int i = 0; i < int(std::size(RESULT_COLUMN_SPECS)); ++i) {
        const ResultColumnSpec& spec = RESULT_COLUMN_SPECS[i];
        Message heading = heading_message(spec);
        // The sorted column's heading gets ▼ when descending and ▲ when ascending.
        if (state_.sort().first == spec.heading) heading = join(" ", {Value(heading), Value(state_.sort().second ? "▼" : "▲")});
        headings[std::size_t(COLUMN_NAME + i)] = heading;
    }
    headings[COLUMN_PATH] = msg("chemin");
    model_->set_headings(std::move(headings));
}

void Results::reset_sort() {
    // Starts no search and does not notify the state.
    state_.set_sort({"nom", false});
    update_headings();
}

void Results::clear_selection() { table_->selectionModel()->clear(); }

void Results::heading_pressed() { resize_start_ = result_widths(); }

void Results::heading_released() {
    // A release with no press noted before it is ignored.
    if (!resize_start_) return;
    std::map<std::string, int> before = *resize_start_;
    resize_start_.reset();
    // Deferred until the event loop is idle, after the header has finished resizing; the earlier
    // widths are copied into the lambda.
    QTimer::singleShot(0, this, [this, before] { save_column_resize(before); });
}

std::map<std::string, int> Results::result_widths() const {
    std::map<std::string, int> widths;
    for (int i = 0; i < int(std::size(RESULT_COLUMN_SPECS)); ++i)
        widths[RESULT_COLUMN_SPECS[i].column] = table_->header()->sectionSize(COLUMN_NAME + i);
    // The name's own width, not the room it was given.
    widths[RESULT_COLUMN_SPECS[0].column] = name_base_;
    return widths;
}

void Results::load_column_widths() {
    std::map<std::string, std::int64_t> stored;
    try {
        stored = column_widths(context_.catalogue);
    } catch (const Failure&) {
        // Unreadable widths: the defaults serve.
    }
    // Widths changed but not yet saved, for example during a scan, win over the stored ones.
    for (const auto& [column, width] : pending_widths_) stored[column] = width;
    QHeaderView* header = table_->header();
    QFontMetrics metrics(header->font());
    QFontMetrics cells(table_->font());
    // Dates and state labels are texts of known shape: the default width shows them whole.
    int date_fit = cells.horizontalAdvance(QString::fromStdString(date_label(0))) + 16;
    int state_fit = 0;
    for (const StateInfo& state : STATES)
        for (const char* badge : {"", "modifie", "nouveau"}) {
            Text shown = *badge ? Text(join(" · ", {msg(badge), msg(state.label)})) : Text(msg(state.label));
            state_fit = std::max(state_fit, cells.horizontalAdvance(ui::tr(table_, shown)) + 16);
        }
    // Silences the sectionResized handler while these columns are set.
    laying_out_ = true;
    for (int i = 0; i < int(std::size(RESULT_COLUMN_SPECS)); ++i) {
        const ResultColumnSpec& spec = RESULT_COLUMN_SPECS[i];
        std::string_view column = spec.column;
        // The heading with an arrow fits at the default width, whatever the language and size.
        int fit = metrics.horizontalAdvance(ui::tr(table_, heading_message(spec)) + QStringLiteral(" ▼")) + 14;
        // Only with enlarged text is the minimum raised so the heading and its arrow fit.
        int minimum = state_.text_offset() > 0 ? std::max(spec.minimum_width, fit) : spec.minimum_width;
        int content = column == "modified" || column == "detected" ? date_fit : column == "state" ? state_fit : 0;
        // A state is never cut, whatever width was stored.
        if (column == "state") minimum = std::max(minimum, state_fit);
        auto found = stored.find(spec.column);
        // With no stored width, the widest of default, heading and content wins: a default of 80,
        // a heading fit of 95 and no content give 95.
        int width = found != stored.end() ? int(found->second) : std::max({spec.default_width, fit, content});
        // Unless the user chose its width, the name needs no more than its minimum: it takes the
        // room the other columns leave.
        if (column == "name" && found == stored.end()) width = minimum;
        if (column == "name") name_base_ = std::max(minimum, width);
        minimum_widths_[COLUMN_NAME + i] = minimum;
        header->resizeSection(COLUMN_NAME + i, std::max(minimum, width));
    }
    header->setMinimumSectionSize(24);
    header->resizeSection(COLUMN_TREE, EXPANDER_WIDTH);
    laying_out_ = false;
    fit_name_column();
}

// The name column takes the width the other columns leave, and never less than its own width, so
// the table has no empty band on its right.
void Results::fit_name_column() {
    if (laying_out_ || !table_) return;
    QHeaderView* header = table_->header();
    int others = 0;
    for (int column = 0; column < header->count(); ++column)
        if (column != COLUMN_NAME && !table_->isColumnHidden(column)) others += header->sectionSize(column);
    // The name column fills the rest but never drops below its base: a viewport of 900 with 600
    // for the others gives 300; a viewport of 700 gives the base of 200, and the table scrolls.
    int width = std::max(name_base_, table_->viewport()->width() - others);
    // Returning early avoids a resize, and the sectionResized signal it would emit, when nothing
    // changes.
    if (header->sectionSize(COLUMN_NAME) == width) return;
    laying_out_ = true;
    header->resizeSection(COLUMN_NAME, width);
    laying_out_ = false;
}

void Results::keep_minimum(int column, int size) {
    // Each resizeSection emits sectionResized again; laying_out_ stops that recursion.
    if (laying_out_) return;
    // The expander column is always put back to EXPANDER_WIDTH.
    if (column == COLUMN_TREE && size != EXPANDER_WIDTH) {
        laying_out_ = true;
        table_->header()->resizeSection(COLUMN_TREE, EXPANDER_WIDTH);
        laying_out_ = false;
        return;
    }
    auto found = minimum_widths_.find(column);
    if (found != minimum_widths_.end() && size < found->second) {
        laying_out_ = true;
        table_->header()->resizeSection(column, found->second);
        laying_out_ = false;
    }
}

void Results::save_column_resize(const std::map<std::string, int>& before) {
    // Nothing is noted while an archive runs.
    if (state_.archive_running()) return;
    for (const auto& [column, width] : result_widths()) {
        auto found = before.find(column);
        // Only the columns whose width changed since the press are noted.
        if (found == before.end() || found->second != width) pending_widths_[column] = width;
    }
    // During a scan the widths wait in pending_widths_, which load_column_widths also applies.
    if (!state_.scanning()) flush_column_widths();
}

void Results::flush_column_widths() {
    if (pending_widths_.empty()) return;
    std::map<std::string, std::int64_t> widths(pending_widths_.begin(), pending_widths_.end());
    try {
        save_column_widths(context_.catalogue, widths);
        // Cleared only after a successful save; after a failure the widths stay pending.
        pending_widths_.clear();
    } catch (const Failure& failure) {
        showerror(context_.window, msg("largeur_des_colonnes"), Text(error_text(failure)));
    }
}

Text Results::file_state(const ResultRow& row) const { return state_label(row.effective_state()); }

Text Results::change_badge(const ResultRow& row) const {
    // Badges appear only while the change locations belong to the library shown, and never on
    // missing files. "modified" is checked before "new".
    if (state_.change_library() != state_.library() || row.state == "missing") return {};
    auto holds = [this, &row](const char* shelf) { return state_.change_locations(shelf).count(row.location()) > 0; };
    if (holds("modified")) return msg("modifie");
    if (holds("new")) return msg("nouveau");
    return {};
}

Text Results::annotated_state(const ResultRow& row) const {
    Text badge = change_badge(row);
    Text state = file_state(row);
    // With no badge the state stands alone; otherwise it reads badge · state.
    if (badge.reference().empty()) return state;
    return join(" · ", {badge.value(), state.value()});
}

std::vector<Value> Results::result_values(const ResultRow& row) const {
    bool grouping = grouping_active();
    // Cells in column order from COLUMN_NAME onward, then the path. Works show their title and
    // their members' formats; while grouping, files show their extension in capitals and their
    // full path.
    std::vector<Value> cells;
    cells.emplace_back(row.is_work() ? row.title : row.name);
    cells.emplace_back(row.collection_names);
    if (row.is_work())
        cells.push_back(formats_text(row.members).value());
    else if (grouping)
        cells.emplace_back(QString::fromStdString(row.extension).toUpper().toStdString());
    else
        cells.emplace_back(row.extension);
    cells.emplace_back(std::to_string(row.size));
    cells.emplace_back(date_label(row.modified));
    cells.emplace_back(date_label(row.detected));
    cells.push_back(annotated_state(row).value());
    cells.emplace_back(grouping && !row.is_work() ? row.full_path : std::string());
    return cells;
}

QModelIndex Results::active_result() const {
    QModelIndex current = table_->currentIndex();
    if (current.isValid()) {
        current = current.siblingAtColumn(0);
        if (table_->selectionModel()->isRowSelected(current.row(), current.parent())) return current;
    }
    // The selection's own order is not the table's, so the topmost row on screen is chosen.
    QModelIndexList selected = table_->selectionModel()->selectedRows(0);
    if (selected.isEmpty()) return {};
    // The first in table_ order.
    QModelIndex first = selected.first();
    for (const QModelIndex& index : selected)
        if (table_->visualRect(index).top() < table_->visualRect(first).top()) first = index;
    return first;
}

const ResultRow* Results::selected_file() const { return model_->row(active_result()); }

std::string Results::date_label(std::int64_t nanoseconds) {
    std::int64_t seconds = nanoseconds / 1'000'000'000;
    // Rounds toward the earlier second: -1 ns gives 0 from the division, then -1.
    if (nanoseconds % 1'000'000'000 < 0) --seconds;
    std::time_t moment = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[64];
#ifdef _WIN32
    bool local = localtime_s(&parts, &moment) == 0;
#else
    bool local = localtime_r(&moment, &parts) != nullptr;
#endif
    if (local && std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &parts)) return text;
    // Windows' C runtime converts no moment before 1970, not even to UTC; Qt's calendar covers
    // every moment a file time can hold.
    QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return utc.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toStdString() + " UTC";
}

void Results::drop_collapsed_members(const QModelIndex& work) {
    QItemSelection members;
    // Only selected rows whose parent is the collapsed work are deselected.
    for (const QModelIndex& index : table_->selectionModel()->selectedRows(0))
        if (index.parent() == work.siblingAtColumn(0)) members.select(index, index.siblingAtColumn(RESULT_COLUMNS - 1));
    if (!members.isEmpty()) table_->selectionModel()->select(members, QItemSelectionModel::Deselect);
}

}  // namespace ombrelis::ui
