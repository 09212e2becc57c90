#pragma once
// How the results are shown: the list (the table, with the details pane at its right when
// chosen) or the mosaic of covers, the choice stored in the catalogue. One selection serves both
// views: the table's selection model, which the mosaic shares; every click in either view goes
// through select_tile with the Shift and Ctrl rules. Fills the summary under the results or the
// details pane, and lists a work's files of one format under the mosaic. Part of the results
// area: owns the mosaic, its format list and the details pane. Event thread only.
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/search.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {

class ResultsArea;
class WindowState;
struct ResultsContext;
class DetailPane;
class FormatFiles;
class Mosaic;

class ViewModes final : public QObject {
    Q_OBJECT
public:
    explicit ViewModes(ResultsArea& area);

    // Makes the mosaic and its format list at the foot of the area's column, and the details pane.
    void build(QVBoxLayout* column);

    bool details_open() const;
    // The display menu's "liste", "mosaique" and "volet_de_details": stores the choice set in
    // the window state's view mode and details flag and arranges the area.
    void change_results_view();
    void apply_results_view();
    void layout_detail();
    // Grouping by work on or off, for the display menu's check entry and the row menus: stored,
    // then the search runs again from the first page. A refused write puts the mark back and
    // says why under "regroupement".
    void set_grouping(bool on);
    // The display menu's entry, whose mark has already turned the state's grouping over.
    void toggle_grouping();
    // The tile standing for a table item: itself at the top level, its work for a member.
    static QModelIndex mosaic_item(const QModelIndex& index);
    void show_mosaic_page();
    void expand_format(const QModelIndex& work, const std::string& extension);
    void close_format();
    // The one selection operation of clicks and keys in both views.
    void select_tile(const QModelIndex& item, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void update_details();
    // The summary under the results as it reads now.
    QString summary() const;
    // After a new page: closes the format list, shows the page in the mosaic, refreshes details.
    void page_shown();

    // After a change of language or text size: the mosaic re-lays its tiles.
    void text_changed();
    int tile_row_height() const;

    // The metadata lines of a row ("metadata_value" of its title and author with their source).
    std::vector<Text> metadata_lines(const ResultRow& row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Long names in the summary wrap inside their words rather than run past the window.
    void break_summary_words();

    ResultsArea& area_;
    const ResultsContext& context_;
    WindowState& state_;
    Mosaic* mosaic_ = nullptr;
    FormatFiles* mosaic_files_ = nullptr;
    DetailPane* detail_pane_ = nullptr;
    FormatFiles* detail_files_ = nullptr;
    // (work tile, extension) listed under the mosaic.
    std::optional<std::pair<QPersistentModelIndex, std::string>> expanded_format_;
    QPersistentModelIndex selection_anchor_;
    bool detail_attached_ = false;
    // The watched widgets, held weakly: while the window is torn down the filter still sees
    // events of widgets whose siblings are already gone, and must not reach the area's others.
    QPointer<QWidget> table_;
    QPointer<QWidget> table_viewport_;
};

}  // namespace ombrelis::ui
