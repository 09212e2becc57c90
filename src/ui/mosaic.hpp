#pragma once
// The mosaic: one page of results as a grid of cards, each with a cover area on the left and, on
// the right, the title on up to two lines, the author, and either one format badge with a state
// line (a lone file) or one badge per format (a work). It is a view over the results' page model
// and shares the window's selection model; it selects nothing by itself but reports clicks,
// arrow keys and context requests to the window, and paints the selection it finds in the
// shared model. Covers are loaded for the visible tiles only, one at a time on a worker thread,
// and released as soon as their tile scrolls out of view. Event thread only.
#include <QAbstractItemView>
#include <QPixmap>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/store/search.hpp"
#include "ui/app/results_model.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/cover_loading.hpp"
#include "ui/localized.hpp"

class QFontMetrics;

namespace ombrelis::ui {

inline constexpr int TILE_WIDTH = 270;
inline constexpr int ROW_HEIGHT = 150;
inline constexpr int GAP = 7;
inline constexpr Box MOSAIC_THUMBNAIL{92, 126};

// The text cut to the width: the longest prefix that fits followed by the suffix.
QString fit(const QString& text, const QFontMetrics& metrics, int width, const QString& suffix = QStringLiteral("…"));
// The title on one or two lines of the width, cut between words where it can.
QStringList title_lines(const QString& text, const QFontMetrics& metrics, int width);
// Whether the library shows pictures for files of that extension.
bool has_art(const std::string& library, const std::string& extension);
// The states of a file or source folder whose pictures cannot be read.
bool unavailable(const std::string& state);

class Mosaic final : public QAbstractItemView {
    Q_OBJECT
public:
    struct Callbacks {
        // A tile clicked (with the mouse's modifiers) or made active by an arrow key (none).
        std::function<void(const QModelIndex&, std::optional<Qt::KeyboardModifiers>)> select;
        // A context request over a tile (or over no tile: an invalid index).
        std::function<void(const QModelIndex&, const ContextRequest&)> menu;
        // A lone file's state label and its change label ("nouveau", "modifie" or empty).
        std::function<Text(const ResultRow&)> state;
        std::function<Text(const ResultRow&)> badge;
        // A format badge of a work clicked: the work's index and the extension, lower case.
        std::function<void(const QModelIndex&, const std::string&)> open_format;
    };

    Mosaic(QWidget* parent, ResultsModel* model, Callbacks callbacks, CoverSource covers);
    ~Mosaic() override;

    // Takes the page now in the model: draws it, scrolls to the top and reveals the active tile.
    void show_page(const std::string& library, const QModelIndex& active = {});
    // Forgets the page's pictures; a picture still loading is discarded when it arrives.
    void clear_page();
    // Lays the page out again at the current width, fonts and language.
    void redraw();
    // Scrolls the least needed to show the tile's row.
    void reveal(const QModelIndex& index);
    // The tile (column 0 of a top-level row) of any index of the page.
    static QModelIndex tile_of(const QModelIndex& index);
    // The active tile: that of the current index when selected, else the first selected tile.
    QModelIndex active_tile() const;
    bool tile_selected(int position) const;
    // The tiles as screen readers read them: how many, each one's whole title and its author,
    // formats and state.
    int tile_count() const { return count(); }
    QString tile_title(int position) const;
    QString tile_description(int position) const;
    // Makes a tile the active one as an arrow key does.
    void select_tile(int position);
    // Opens the menu of the active tile as a key would.
    void context_from_keyboard();

    // Layout, for the window and tests.
    int columns() const { return columns_; }
    int cell_width() const { return cell_width_; }
    int row_height() const { return row_height_; }
    int badge_height() const { return badge_height_; }
    const std::string& library() const { return library_; }
    QRect tile_rect(int position) const;  // in viewport coordinates
    // The format badge under a viewport point: (work position, extension).
    std::optional<std::pair<int, std::string>> badge_at(const QPoint& point) const;
    int position_at(const QPoint& point) const;  // -1 for none

    // Pictures held (for visible tiles only) and tiles already tried on this page.
    const std::map<int, QPixmap>& images() const { return images_; }
    const std::set<int>& attempted() const { return attempted_; }
    CoverLoading* loading = nullptr;
    std::uint64_t generation() const { return generation_; }
    // The visible rows' positions (none while hidden).
    std::vector<int> visible_positions() const;
    // Runs the picture pump now (it otherwise runs when the event loop is idle).
    void pump();

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Badge {
        QString label;
        QRect rect;  // relative to the tile's top left
        std::string extension;
    };
    struct Tile {
        QStringList title;
        QString author;
        int author_top = 0;
        int formats_top = 0;
        std::vector<Badge> badges;  // a work's formats, or the lone file's one badge
        QString annotation;
        bool work = false;
        // Uncut, for screen readers: the title, then author, formats and state.
        QString spoken_title;
        QString spoken_details;
    };
    const ResultRow* row_at(int position) const;
    int count() const;
    void layout();
    void schedule_pump();
    void arrived(CoverReply reply);
    void paint_tile(QPainter& painter, int position);
    void update_tile(int position);
    void move_active(int step);
    // Tells screen readers which tile is active, once the current change is complete.
    void announce_active();
    QString placeholder() const;

    ResultsModel* results_;
    Callbacks callbacks_;
    std::string library_;
    std::vector<Tile> tiles_;
    int columns_ = 1;
    int cell_width_ = TILE_WIDTH;
    int row_height_ = ROW_HEIGHT;
    int badge_height_ = 20;
    int laid_width_ = -1;
    int hovered_ = -1;
    std::map<int, QPixmap> images_;
    std::set<int> attempted_;
    std::uint64_t generation_ = 0;
    bool pump_pending_ = false;
    bool announce_pending_ = false;
};

}  // namespace ombrelis::ui
