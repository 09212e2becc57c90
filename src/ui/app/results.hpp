#pragma once
// The results list: one page of at most 200 results of the search for the current scope, query,
// extension filter and sort. Schedules searches (180 ms after the last keystroke), keeps the
// selection, the focus and the open works across refreshes, pages, sorts by column heading and
// remembers the column widths in the catalogue. Part of the results area: owns the table and its
// model; the sort lives in the window state. Emits `page_shown` after each new page.
//
// The window never waits for a search: a page is asked of a SearchWorker, the newest request
// superseding older ones, and the page shown until its answer arrives stays usable. The
// selection, focus and open works are carried over when the answer arrives; a busy cursor over
// the results is the quiet sign that a search runs. The worker's index of typed words is paused
// while a backup or restore runs and brought up to date when a synchronisation ends. Event thread
// only.
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/search.hpp"
#include "ui/app/results_model.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/localized.hpp"

class QTimer;
class QTreeView;
class QWidget;

namespace ombrelis::ui {

class ResultsArea;
class SearchWorker;
struct SearchAnswer;
class WindowState;
struct ResultsContext;

inline constexpr int PAGE_SIZE = 200;
inline constexpr int SEARCH_DELAY_MS = 180;

struct ResultColumnSpec {
    const char* column;   // identifier (stored widths are keyed by it)
    const char* heading;  // message key; also the sort label
    int default_width;
    int minimum_width;
};
inline constexpr ResultColumnSpec RESULT_COLUMN_SPECS[] = {
    {"name", "nom", 235, 95},
    {"collections", "collections", 155, 95},
    {"extension", "extension", 85, 64},
    {"size", "taille", 85, 65},
    {"modified", "modification", 125, 92},
    {"detected", "premiere_detection", 145, 105},
    {"state", "etat", 105, 80},
};
inline constexpr int EXPANDER_WIDTH = 28;
inline constexpr int PATH_WIDTH = 470;

class Results final : public QObject {
    Q_OBJECT
public:
    explicit Results(ResultsArea& area);
    ~Results() override;

    // The result table, in the parent.
    QTreeView* build(QWidget* parent);

    ResultsModel* model() const { return model_; }
    // The page shown, from 0; whether the last search found more than a page.
    int page() const { return page_; }
    bool more() const { return more_; }
    // The number of searches asked for (a measure for the debounce).
    int searches() const { return searches_; }
    // Whether a search is scheduled or its page has not arrived yet.
    bool searching() const;
    // Lets the event loop run until no search is scheduled or running, or `ms` have passed;
    // returns whether none is (tools and tests).
    bool wait_for_page(int ms = 30000);
    // Whether the index of typed words is being brought up to date (tools and tests).
    bool indexing() const;
    // The row menu (right button, Shift+F10, Menu key); set by the row menus.
    void set_row_menu(ContextHandler handler) { row_menu_ = std::move(handler); }

    void schedule_search();
    void refresh_results(bool reset = true);
    void move_page(int direction);
    void sort_by(const std::string& heading);
    void choose_sort_column(const std::string& heading);
    void choose_sort_order(bool descending);
    void set_sort(const std::string& heading, bool descending);
    void update_headings();
    // Back to the default sort, by name ascending, without searching.
    void reset_sort();
    void clear_selection();

    void load_column_widths();
    std::map<std::string, int> result_widths() const;
    // A button went down on the heading row, and came up: what the user resized is saved once
    // the window is idle.
    void heading_pressed();
    void heading_released();
    void save_column_resize(const std::map<std::string, int>& before);
    void flush_column_widths();

    bool grouping_active() const;
    std::size_t top_level_count() const { return model_->top_level_count(); }

    Text file_state(const ResultRow& row) const;
    Text change_badge(const ResultRow& row) const;
    Text annotated_state(const ResultRow& row) const;
    std::vector<Value> result_values(const ResultRow& row) const;
    // The focused item if it is selected, else the first selected item.
    QModelIndex active_result() const;
    const ResultRow* selected_file() const;
    // "%d/%m/%Y %H:%M:%S" in local time; in UTC with " UTC" when local time is not available
    // (before 1970 on Windows).
    static std::string date_label(std::int64_t nanoseconds);

Q_SIGNALS:
    // A new page is in the table (and in the mosaic when shown).
    void page_shown();

private:
    friend class ResultsArea;
    friend class RowMenus;
    friend class ViewModes;

    SearchArgs search_args() const;
    void show_answer(SearchAnswer answer);
    void follow_state();
    void show_busy(bool busy);
    void drop_collapsed_members(const QModelIndex& work);
    void keep_minimum(int column, int size);
    void fit_name_column();

    ResultsArea& area_;
    const ResultsContext& context_;
    WindowState& state_;
    ResultsModel* model_ = nullptr;
    QTreeView* table_ = nullptr;
    int page_ = 0;
    bool more_ = false;
    int searches_ = 0;
    std::optional<std::string> result_library_;
    // Widths changed by the user and not yet written, and the widths before a resize.
    std::map<std::string, int> pending_widths_;
    std::optional<std::map<std::string, int>> resize_start_;
    ContextHandler row_menu_;
    QTimer* pending_search_ = nullptr;
    std::map<int, int> minimum_widths_;
    bool laying_out_ = false;
    // The name column's width as loaded or chosen by the user; it is shown wider to fill the table.
    int name_base_ = 0;
    // The busy cursor shows only when an answer takes longer than this timer.
    QTimer* busy_sign_ = nullptr;
    bool busy_shown_ = false;
    bool archive_running_ = false;
    bool scanning_ = false;
    // Last, so that its threads stop before anything its answers reach goes.
    std::unique_ptr<SearchWorker> worker_;
};

}  // namespace ombrelis::ui
