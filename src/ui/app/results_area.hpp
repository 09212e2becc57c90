#pragma once
// The results area: the title of the scope with the page navigation, the results table with the
// details pane at its right, the mosaic with its format list, and the summary block (the details
// text and the full path) that the frame places under the panes. Owns these widgets and the three
// helpers that work on them: Results (search, pages, sort, column widths), ViewModes (list or
// mosaic, details, the one selection) and RowMenus (the row menus). Reads the scope from the
// source tree, the query from the search bar and the rest from the window state; reports
// through the status area. Emits Results::page_shown after each new page. Event thread only.
#include <QWidget>

#include <memory>

#include "ui/localized.hpp"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;

namespace ombrelis {
class Catalogue;
class Platform;
}  // namespace ombrelis

namespace ombrelis::ui {

class Results;
class RowMenus;
class SearchBar;
class SourceTree;
class StatusArea;
class TextFonts;
class ViewModes;
class WindowState;

// The services and neighbours the area works with; all outlive it.
struct ResultsContext {
    QWidget* window;
    const Catalogue& catalogue;
    const Platform& platform;
    WindowState& state;
    StatusArea& status;
    SourceTree& sources;
    const SearchBar& search;
    const TextFonts& fonts;
};

class ResultsArea final : public QWidget {
    Q_OBJECT
public:
    // Builds the header, the table and the summary block (in `summary_parent`); build_views
    // adds the mosaic and the details pane, and shows the view the state asks for.
    ResultsArea(QWidget* parent, QWidget* summary_parent, const ResultsContext& context);
    ~ResultsArea() override;
    void build_views();

    Results& results() { return *results_; }
    ViewModes& views() { return *views_; }
    RowMenus& row_menus() { return *row_menus_; }
    // The block under the panes, for the frame to place.
    QWidget* summary() const { return list_details_; }

    // The scope's title above the results.
    void show_title(const Text& title);
    // The height of the results header (for the banner's room).
    int header_height() const;
    // The height of one row of tiles with its gap and frame.
    int tile_row_height() const;
    // After a change of language or text size.
    void text_changed();
    // Puts the page navigation beside the title, or under it when the header is too narrow.
    void layout_header();

private:
    friend class Results;
    friend class ViewModes;
    friend class RowMenus;

    void build_header();
    void fit_page_label();
    void build_summary(QWidget* parent);

    ResultsContext context_;
    QWidget* header_ = nullptr;
    TextOptions<QLabel>* title_ = nullptr;
    QWidget* navigation_ = nullptr;
    QPushButton* previous_ = nullptr;
    TextOptions<QLabel>* page_label_ = nullptr;
    QPushButton* next_ = nullptr;
    QSplitter* panes_ = nullptr;
    QWidget* list_details_ = nullptr;
    TextVar* details_ = nullptr;
    QLabel* details_label_ = nullptr;
    QLineEdit* full_path_ = nullptr;
    bool detail_layout_pending_ = false;

    Results* results_ = nullptr;
    ViewModes* views_ = nullptr;
    RowMenus* row_menus_ = nullptr;
};

}  // namespace ombrelis::ui
