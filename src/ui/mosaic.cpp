/*
 * Draws the results model as a grid of tiles and loads cover thumbnails for the tiles in view.
 * Each tile is a card with a cover frame, a title of at most two lines, an author line and format
 * badges. layout() turns every top-level row into a Tile of precomputed texts and badge
 * rectangles, and painting, hit testing and scrolling all derive from the columns_, cell_width_
 * and row_height_ it sets; redraw() therefore runs it after any model, width, font or language
 * change. The view does not own the selection: clicks and keys go to the select, open_format and
 * menu callbacks, and the view only reflects the shared selection model and reports it to
 * accessibility. Covers come one request at a time through CoverLoading: schedule_pump queues a
 * pump that frees images scrolled out of view and starts the next visible tile not yet attempted,
 * and arrived keeps a reply only if its generation matches and its tile is still visible.
 */
#include "ui/mosaic.hpp"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "core/book_metadata/book_metadata.hpp"
#include "ui/accessible.hpp"
#include "ui/night.hpp"
#include "ui/work_view.hpp"

namespace ombrelis::ui {

namespace {

// Removes trailing whitespace only, so a cut at a word boundary leaves no space before the suffix
// or at the line end; an all-space text comes back empty.
QString trimmed_end(QString text) {
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
}

// The name without its last extension.
QString stem(const QString& name) {
    // A dot at index 0, as in ".cover", is not taken as an extension, so the whole name is kept;
    // no dot (-1) keeps it too.
    int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// The longest prefix (in characters) for which `fits` holds; 0 at least.
int longest_prefix(const QString& text, const std::function<bool(int)>& fits) {
    // Binary search that relies on `fits` being monotone: low always fits (0 is assumed to), and
    // middle rounds up so setting low = middle always progresses. Example: 10 characters of which
    // 6 fit: 5 fits (low 5), 8 fails (high 7), 6 fits (low 6), 7 fails (high 6), result 6.
    int low = 0;
    int high = int(text.size());
    while (low < high) {
        int middle = (low + high + 1) / 2;
        if (fits(middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// Layout and paint_tile both call this, so titles are measured and drawn in the same font: the
// shared "bold" text font when there is one, otherwise the widget's font made bold.
QFont bold_font(const QWidget* widget) {
    if (TextFonts* fonts = text_fonts(widget)) return (*fonts)["bold"];
    QFont bold = widget->font();
    bold.setBold(true);
    return bold;
}

}  // namespace

// A text that fits comes back unchanged; otherwise the longest prefix that fits together with the
// suffix, with its trailing spaces removed. If not even the suffix alone fits, the prefix is empty
// and only the suffix is returned, which may still be wider than `width`.
QString fit(const QString& text, const QFontMetrics& metrics, int width, const QString& suffix) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    int keep = longest_prefix(text, [&](int n) { return metrics.horizontalAdvance(text.left(n) + suffix) <= width; });
    return trimmed_end(text.left(keep)) + suffix;
}

// Splits a title into at most two lines: the first holds as much as fits, moved back to the last
// space when the cut falls inside a word, and the remainder, with leading spaces dropped, is
// shortened by fit on the second line.
QStringList title_lines(const QString& text, const QFontMetrics& metrics, int width) {
    int keep = longest_prefix(text, [&](int n) { return metrics.horizontalAdvance(text.left(n)) <= width; });
    QString first = trimmed_end(text.left(keep));
    // keep reaches the end only when the whole title fits on one line.
    if (keep >= text.size()) return {first};
    // A cut inside a word goes back to the last space, when the line has one.
    if (!text.at(keep).isSpace() && first.contains(QLatin1Char(' '))) {
        first = trimmed_end(first.left(first.lastIndexOf(QLatin1Char(' '))));
        // keep becomes the length of the shortened line, so the rest starts at the spaces after
        // it, which the loop below skips.
        keep = int(first.size());
    }
    // When the first line ends up empty (not one character fits, or only spaces fitted), the title
    // falls back to a single shortened line.
    if (first.isEmpty()) return {fit(text, metrics, width)};
    QString rest = text.mid(keep);
    while (!rest.isEmpty() && rest.front().isSpace()) rest.remove(0, 1);
    if (rest.isEmpty()) return {first};
    return {first, fit(rest, metrics, width)};
}

// Only extensions found in the list for the library's kind of art, matched exactly, are sent for a
// cover; any other library gets no art.
bool has_art(const std::string& library, const std::string& extension) {
    auto in = [&extension](const auto& list) {
        return std::find(list.begin(), list.end(), extension) != list.end();
    };
    if (library == "books") return in(BOOK_EXTENSIONS);
    if (library == "movies") return in(POSTER_EXTENSIONS);
    if (library == "music") return in(ALBUM_EXTENSIONS);
    return false;
}

// pump skips rows in these states, whether the state belongs to the row or to its root.
bool unavailable(const std::string& state) {
    return state == "error" || state == "missing" || state == "offline" || state == "relocate";
}

Mosaic::Mosaic(QWidget* parent, ResultsModel* model, Callbacks callbacks, CoverSource covers)
    : QAbstractItemView(parent), results_(model), callbacks_(std::move(callbacks)) {
    // Before anything that reaches Qt's accessibility: the interface made first stays.
    install_accessibility();
    // The window drives the selection through callbacks, so the view has no selection mode,
    // editing, dragging or auto-scroll; columns always fill the width, so only vertical scrolling
    // is needed.
    setObjectName(QStringLiteral("mosaic"));
    setModel(model);
    setAutoScroll(false);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(NoSelection);
    setDragEnabled(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // Tracking is set on both the view and its viewport so mouseMoveEvent sees moves without a
    // pressed button, for hover edges and the hand cursor over badges.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    QPalette ink = viewport()->palette();
    ink.setColor(QPalette::Base, INK);
    viewport()->setPalette(ink);
    set_accessible_name(this, msg("mosaique"));
    // Each cover reply comes back through arrived.
    loading = new CoverLoading(this, std::move(covers), [this](CoverReply reply) { arrived(std::move(reply)); });
    // Before a reset, images tied to old row positions are dropped; after a reset, or a language
    // change that alters badge and placeholder texts, the tiles are laid out again.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &Mosaic::clear_page);
    connect(model, &QAbstractItemModel::modelReset, this, &Mosaic::redraw);
    connect(&ui::locale(this), &Locale::changed, this, &Mosaic::redraw);
}

// A pump already queued on the timer sees the cleared flag and does nothing.
Mosaic::~Mosaic() { pump_pending_ = false; }

// Null outside 0..count()-1; positions are top-level rows, column 0.
const ResultRow* Mosaic::row_at(int position) const {
    if (position < 0 || position >= count()) return nullptr;
    return results_->row(results_->index(position, 0));
}

int Mosaic::count() const { return int(results_->top_level_count()); }

// A member row maps to its parent's top-level row, so a selected member outlines its work's tile;
// the column is forced to 0 and only one level of nesting is followed.
QModelIndex Mosaic::tile_of(const QModelIndex& index) {
    if (!index.isValid()) return {};
    QModelIndex top = index.parent().isValid() ? index.parent() : index;
    return top.siblingAtColumn(0);
}

// Order matters: clear_page raises the generation so late replies for the old page are dropped,
// and the layout is made before scrolling and revealing, since reveal uses the new row height and
// column count.
void Mosaic::show_page(const std::string& library, const QModelIndex& active) {
    clear_page();
    library_ = library;
    redraw();
    verticalScrollBar()->setValue(0);
    if (active.isValid()) reveal(active);
    schedule_pump();
}

// Raising generation_ discards replies already in flight, and images and attempts are forgotten
// because positions now mean other rows; tiles_ stays until the next layout, and paintEvent draws
// none while its size differs from the model's.
void Mosaic::clear_page() {
    ++generation_;
    images_.clear();
    attempted_.clear();
    hovered_ = -1;
    viewport()->update();
}

void Mosaic::redraw() {
    layout();
    updateGeometries();
    viewport()->update();
    schedule_pump();
}

// The number of columns is as many TILE_WIDTH cells as the viewport holds, at least one, and the
// width is shared equally, so a cell may be wider than TILE_WIDTH. text_width is the cell minus
// both gaps and 120 pixels for the cover frame and its margins, never under 12.
void Mosaic::layout() {
    int width = std::max(1, viewport()->width());
    laid_width_ = width;
    columns_ = std::max(1, width / TILE_WIDTH);
    cell_width_ = width / columns_;
    QFontMetrics plain(font());
    QFontMetrics bold(bold_font(this));
    int line = plain.lineSpacing();
    int title_line = bold.lineSpacing();
    badge_height_ = line + 5;
    int text_width = std::max(12, cell_width_ - 2 * GAP - 120);

    // Tiles are rebuilt from scratch for every row on every layout.
    tiles_.assign(std::size_t(count()), Tile{});
    int tallest = 0;
    for (int i = 0; i < count(); ++i) {
        const ResultRow& row = *row_at(i);
        Tile& tile = tiles_[std::size_t(i)];
        tile.work = row.is_work();
        QString name = to_qt(row.name);
        // Without a title the file name is used without its extension, or whole when stripping
        // leaves nothing.
        QString title = !row.title.empty() ? to_qt(row.title) : !stem(name).isEmpty() ? stem(name) : name;
        tile.title = title_lines(title, bold, text_width);
        tile.spoken_title = title;
        // details gathers the unshortened author, format labels and notes for the spoken
        // description, while the screen shows the shortened texts.
        QStringList details;
        if (!row.author.empty()) details << to_qt(row.author);
        tile.author = row.author.empty() ? QString() : fit(to_qt(row.author), plain, text_width);
        // Offsets are relative to the card: titles start at 16, the author 5 pixels below the
        // title lines, and the badges 6 pixels below the author line when there is one.
        tile.author_top = 16 + int(tile.title.size()) * title_line + 5;
        tile.formats_top = tile.author_top + (row.author.empty() ? 0 : line + 6);
        int bottom = 0;
        // A work gets one badge per format among its members, laid left to right at 3-pixel
        // spacing and wrapped onto a new badge row when the next would pass text_width. The first
        // badge of a row never wraps, so an over-wide badge keeps its own row.
        if (tile.work) {
            int x = 0;
            int y = 0;
            for (const FormatCount& format : format_counts(row.members)) {
                QString whole = ui::tr(this, format_label(format.format, format.count));
                details << whole;
                QString label = fit(whole, plain, std::max(12, text_width - 8));
                int badge_width = plain.horizontalAdvance(label) + 8;
                if (x > 0 && x + badge_width > text_width) {
                    x = 0;
                    y += badge_height_ + 3;
                }
                // A plain-text format label is taken as a file extension, lowercased and stored
                // with the badge so a click can open that format; a Message label gives an empty
                // extension.
                std::string extension = format.format.is_message() ? std::string()
                                                                   : QString::fromStdString(format.format.reference()).toLower().toStdString();
                tile.badges.push_back({label, QRect(115 + x, tile.formats_top + y, badge_width, badge_height_), extension});
                x += badge_width + 3;
            }
            // The bottom includes every wrapped badge row, since y counts their heights and
            // spacing.
            bottom = tile.formats_top + badge_height_ + y;
        } else {
            // A single file shows one badge with its extension in capitals, or the translated
            // no-extension label, and one annotation line.
            QString format = row.extension.empty() ? ui::tr(this, msg("sans_extension"))
                                                   : QString::fromStdString(row.extension).toUpper();
            QString label = fit(format, plain, std::max(12, text_width - 12));
            tile.badges.push_back({label, QRect(115, tile.formats_top, plain.horizontalAdvance(label) + 8, badge_height_),
                                   row.extension});
            std::vector<Value> notes;
            if (callbacks_.badge) {
                Text change = callbacks_.badge(row);
                // Empty callback results, judged by their reference rendering, are left out so the
                // annotation has no dangling separator.
                if (!change.reference().empty()) notes.push_back(change.value());
            }
            // The state note is added only for rows whose effective state is not "available".
            if (callbacks_.state && row.effective_state() != "available") {
                Text state = callbacks_.state(row);
                if (!state.reference().empty()) notes.push_back(state.value());
            }
            details << format;
            if (!notes.empty()) details << ui::tr(this, join(" · ", notes));
            tile.annotation = notes.empty() ? QString() : fit(ui::tr(this, join(" · ", notes)), plain, text_width);
            // The bottom includes the annotation line below the badge, drawn at the same offset in
            // paint_tile.
            bottom = tile.formats_top + badge_height_ + line + 7;
        }
        tile.spoken_details = details.join(QStringLiteral(" · "));
        tallest = std::max(tallest, bottom);
    }
    // Every row is as tall as the tallest tile plus both gaps, never less than ROW_HEIGHT, so all
    // cards share one height.
    row_height_ = std::max(ROW_HEIGHT, tallest + 2 * GAP);
}

// Viewport coordinates: the cell origin moved in by GAP on the left and top and shifted up by the
// scroll offset. The card is 2*GAP narrower than its cell but only GAP shorter than the row, so
// the space below a card is the next row's top GAP.
QRect Mosaic::tile_rect(int position) const {
    if (position < 0 || position >= count()) return {};
    int row = position / columns_;
    int column = position % columns_;
    return QRect(column * cell_width_ + GAP, row * row_height_ + GAP - verticalOffset(), cell_width_ - 2 * GAP,
                 row_height_ - GAP);
}

// The inverse of tile_rect, working in content coordinates: points in the left or right gap or the
// top gap of a row give -1. Example: with a 300-pixel cell and a 10-pixel GAP, x 305 falls in
// column 1 at inside_x 5, which is less than GAP, so the result is -1.
int Mosaic::position_at(const QPoint& point) const {
    int x = point.x();
    int y = point.y() + verticalOffset();
    if (x < 0 || y < 0) return -1;
    int column = x / cell_width_;
    int row = y / row_height_;
    if (column >= columns_) return -1;
    int position = row * columns_ + column;
    if (position >= count()) return -1;
    int inside_x = x % cell_width_;
    int inside_y = y % row_height_;
    if (inside_x < GAP || inside_x > cell_width_ - GAP || inside_y < GAP) return -1;
    return position;
}

// Only work tiles have clickable badges; the point is made relative to the card to match the badge
// rectangles stored by layout.
std::optional<std::pair<int, std::string>> Mosaic::badge_at(const QPoint& point) const {
    int position = position_at(point);
    if (position < 0 || position >= int(tiles_.size()) || !tiles_[std::size_t(position)].work) return std::nullopt;
    QPoint inside = point - tile_rect(position).topLeft();
    for (const Badge& badge : tiles_[std::size_t(position)].badges)
        if (badge.rect.contains(inside)) return std::make_pair(position, badge.extension);
    return std::nullopt;
}

QRect Mosaic::visualRect(const QModelIndex& index) const {
    QModelIndex tile = tile_of(index);
    return tile.isValid() ? tile_rect(tile.row()) : QRect();
}

void Mosaic::scrollTo(const QModelIndex& index, ScrollHint) { reveal(index); }

QModelIndex Mosaic::indexAt(const QPoint& point) const {
    int position = position_at(point);
    return position < 0 ? QModelIndex() : results_->index(position, 0);
}

// Keyboard moves go through keyPressEvent and the select callback, so Qt's own cursor moves leave
// the current index as it is.
QModelIndex Mosaic::moveCursor(CursorAction, Qt::KeyboardModifiers) { return currentIndex(); }
int Mosaic::horizontalOffset() const { return 0; }
int Mosaic::verticalOffset() const { return verticalScrollBar()->value(); }
// Member rows never get a tile of their own.
bool Mosaic::isIndexHidden(const QModelIndex& index) const { return index.parent().isValid(); }
// The window owns the selection: rubber bands and the view's own clicks select nothing.
void Mosaic::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion Mosaic::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QItemSelectionRange& range : selection)
        for (int r = range.top(); r <= range.bottom(); ++r) region += visualRect(results_->index(r, 0, range.parent()));
    return region;
}

// The range covers every row plus the trailing GAP, less the visible height; rows rounds up, so 7
// tiles in 3 columns give 3 rows. One wheel notch or single step is a tenth of the viewport.
void Mosaic::updateGeometries() {
    int rows = (count() + columns_ - 1) / columns_;
    int full = rows * row_height_ + GAP;
    int visible = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, full - visible));
    bar->setPageStep(visible);
    bar->setSingleStep(std::max(1, visible / 10));
    QAbstractItemView::updateGeometries();
}

// Scrolls only as far as needed to show the tile's whole row: to its top when the row is above the
// view or taller than it, otherwise until its bottom meets the view's bottom. Nothing happens
// before the viewport has a height above 1.
void Mosaic::reveal(const QModelIndex& index) {
    QModelIndex tile = tile_of(index);
    if (!tile.isValid() || tile.row() >= count() || viewport()->height() <= 1) return;
    int top = (tile.row() / columns_) * row_height_;
    int view_top = verticalOffset();
    int height = viewport()->height();
    if (top < view_top || row_height_ > height)
        verticalScrollBar()->setValue(top);
    else if (top + row_height_ > view_top + height)
        verticalScrollBar()->setValue(top + row_height_ - height);
}

// The tile of the current index when that index's row is selected; otherwise the selected tile
// with the lowest row; empty when nothing is selected.
QModelIndex Mosaic::active_tile() const {
    QItemSelectionModel* selection = selectionModel();
    if (!selection) return {};
    QModelIndex current = selection->currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row(), current.parent())) return tile_of(current);
    QModelIndex first;
    for (const QModelIndex& index : selection->selectedRows(0)) {
        QModelIndex tile = tile_of(index);
        if (!first.isValid() || tile.row() < first.row()) first = tile;
    }
    return first;
}

// A tile counts as selected when its own row or any member row under it is selected.
bool Mosaic::tile_selected(int position) const {
    QItemSelectionModel* selection = selectionModel();
    if (!selection || position < 0 || position >= count()) return false;
    QModelIndex tile = results_->index(position, 0);
    if (selection->isRowSelected(position, {})) return true;
    int members = results_->rowCount(tile);
    for (int m = 0; m < members; ++m)
        if (selection->isRowSelected(m, tile)) return true;
    return false;
}

// Negative positions mean no tile and are skipped; the dirty area reaches 2 pixels beyond the
// card.
void Mosaic::update_tile(int position) {
    if (position >= 0) viewport()->update(tile_rect(position).adjusted(-2, -2, 2, 2));
}

void Mosaic::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    update_tile(tile_of(previous).row());
    update_tile(tile_of(current).row());
    announce_active();
}

void Mosaic::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // The active tile's outline may move with any change: the visible tiles repaint.
    viewport()->update();
    // Hidden behind the list, the mosaic still shares its selection: it stays silent.
    if (!QAccessible::isActive() || !isVisible()) return;
    // Every changed row, member or not, is reduced to its tile, so each tile gets one state event
    // however many of its members changed.
    std::set<int> changed;
    for (const QItemSelection* selection : {&selected, &deselected})
        for (const QItemSelectionRange& range : *selection)
            for (int r = range.top(); r <= range.bottom(); ++r)
                changed.insert(tile_of(results_->index(r, 0, range.parent())).row());
    QAccessible::State state;
    state.selected = true;
    for (int position : changed) {
        if (position < 0 || position >= count()) continue;
        QAccessibleStateChangeEvent event(this, state);
        event.setChild(position);
        QAccessible::updateAccessibility(&event);
    }
    QAccessibleEvent within(this, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&within);
    announce_active();
}

void Mosaic::announce_active() {
    // Screen readers follow the active tile as the focused item while the mosaic has the focus.
    // Told once the change is complete: the hidden results table, which shares the selection,
    // announces its own current row on the way, and the last word must be the tile's.
    if (!QAccessible::isActive() || announce_pending_) return;
    // One queued announcement covers a burst of changes; the flag is cleared when it runs.
    announce_pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            announce_pending_ = false;
            int position = active_tile().row();
            if (!hasFocus() || position < 0 || !QAccessible::isActive()) return;
            QAccessibleEvent event(this, QAccessible::Focus);
            event.setChild(position);
            QAccessible::updateAccessibility(&event);
        },
        Qt::QueuedConnection);
}

// Before the first layout the title comes straight from the row's title or name.
QString Mosaic::tile_title(int position) const {
    if (position >= 0 && position < int(tiles_.size())) return tiles_[std::size_t(position)].spoken_title;
    const ResultRow* row = row_at(position);
    return row ? to_qt(row->title.empty() ? row->name : row->title) : QString();
}

QString Mosaic::tile_description(int position) const {
    return position >= 0 && position < int(tiles_.size()) ? tiles_[std::size_t(position)].spoken_details : QString();
}

// Selection goes through the window's callback without modifiers, like a plain click, and the tile
// is then scrolled into view.
void Mosaic::select_tile(int position) {
    if (position < 0 || position >= count()) return;
    QModelIndex target = results_->index(position, 0);
    if (callbacks_.select) callbacks_.select(target, std::nullopt);
    reveal(target);
}

QString Mosaic::placeholder() const {
    // The kind of art follows the library. When any line of the message is wider than 90 pixels,
    // close to the 91-pixel inside of the cover frame, the shorter no-image message is used.
    const char* art = library_ == "books" ? "couverture" : library_ == "movies" ? "affiche" : library_ == "music" ? "pochette" : "image";
    QString text = ui::tr(this, msg("missing_art", {{"art", msg(art)}}));
    QFontMetrics metrics(font());
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (metrics.horizontalAdvance(line) > 90) return ui::tr(this, msg("pas_dimage"));
    return text;
}

// Only rows overlapping the viewport are visited, and only tiles meeting the dirty rectangle are
// painted; while tiles_ is out of step with the model, only the background is drawn.
void Mosaic::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), INK.color());
    if (tiles_.size() != std::size_t(count())) return;
    int first_row = verticalOffset() / row_height_;
    int last_row = (verticalOffset() + viewport()->height()) / row_height_;
    for (int row = first_row; row <= last_row; ++row)
        for (int column = 0; column < columns_; ++column) {
            int position = row * columns_ + column;
            if (position >= count()) break;
            if (tile_rect(position).intersects(event->rect())) paint_tile(painter, position);
        }
}

void Mosaic::paint_tile(QPainter& painter, int position) {
    const Tile& tile = tiles_[std::size_t(position)];
    QRect card = tile_rect(position);
    int x = card.left();
    int y = card.top();
    bool selected = tile_selected(position);
    bool active = selected && active_tile().row() == position;
    // The outline is 1 pixel, 2 when selected and 3 on the active tile, and the selection colour
    // wins over the hover colour.
    int outline = active ? 3 : selected ? 2 : 1;
    PaletteColor edge = selected ? TEAL : position == hovered_ ? GOLD : LINE;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(card, selected ? SELECTED.color() : CARD.color());
    painter.setPen(QPen(edge.color(), outline, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its rectangle, so the rectangle is inset by half the pen width, and odd
    // widths lose one more pixel on the right and bottom to stay inside the card.
    int inset = outline / 2;
    painter.drawRect(card.adjusted(inset, inset, -inset - (outline % 2 ? 1 : 0), -inset - (outline % 2 ? 1 : 0)));

    // The cover frame is 95 by 127 at 8,8; a picture is drawn centred near 55,72 at its logical
    // size, its pixel size divided by the device pixel ratio.
    QRect frame(x + 8, y + 8, 95, 127);
    painter.fillRect(frame, PANEL.color());
    painter.setPen(QPen(LINE.color(), 1));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    auto picture = images_.find(position);
    if (picture != images_.end()) {
        const QPixmap& pixmap = picture->second;
        QSize size = pixmap.size() / pixmap.devicePixelRatio();
        painter.drawPixmap(QRect(QPoint(x + 55 - size.width() / 2, y + 72 - size.height() / 2), size), pixmap);
    } else {
        painter.setFont(font());
        painter.setPen(MUTED.color());
        painter.drawText(frame.adjusted(2, 2, -2, -2), Qt::AlignCenter, placeholder());
    }

    QFont bold = bold_font(this);
    QFontMetrics bold_metrics(bold);
    QFontMetrics plain(font());
    painter.setFont(bold);
    painter.setPen(TEXT.color());
    // Titles start at the same 16-pixel offset that layout used for author_top.
    int line_y = y + 16;
    for (const QString& line : tile.title) {
        painter.drawText(QPoint(x + 115, line_y + bold_metrics.ascent()), line);
        line_y += bold_metrics.lineSpacing();
    }
    painter.setFont(font());
    if (!tile.author.isEmpty()) {
        painter.setPen(MUTED.color());
        painter.drawText(QPoint(x + 115, y + tile.author_top + plain.ascent()), tile.author);
    }
    for (const Badge& badge : tile.badges) {
        QRect box = badge.rect.translated(x, y);
        painter.fillRect(box, INK.color());
        painter.setPen(QPen(GOLD.color(), 1));
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.setPen(TEXT.color());
        painter.drawText(box, Qt::AlignCenter, badge.label);
    }
    if (!tile.work && !tile.annotation.isEmpty()) {
        painter.setPen(MUTED.color());
        painter.drawText(QPoint(x + 115, y + tile.formats_top + badge_height_ + 7 + plain.ascent()), tile.annotation);
    }
}

// Only a width change alters columns and tile texts, after which the active tile is revealed again
// because rows have moved; a height change alters only the scroll range.
void Mosaic::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    if (viewport()->width() != laid_width_) {
        QModelIndex active = active_tile();
        redraw();
        if (active.isValid()) reveal(active);
    } else {
        updateGeometries();
    }
    schedule_pump();
}

// Scrolling and showing change which tiles are visible, so covers are pumped again.
void Mosaic::scrollContentsBy(int dx, int dy) {
    QAbstractItemView::scrollContentsBy(dx, dy);
    schedule_pump();
}

void Mosaic::showEvent(QShowEvent* event) {
    QAbstractItemView::showEvent(event);
    schedule_pump();
}

void Mosaic::changeEvent(QEvent* event) {
    QAbstractItemView::changeEvent(event);
    // Font changes alter every measured text and height, so tiles are laid out again.
    if (event->type() == QEvent::FontChange) redraw();
}

// Events are accepted and the base class is not called, so Qt neither moves the current index nor
// selects. A left click on a work's badge opens that format without selecting; elsewhere on a tile
// it focuses the view and passes the modifiers to the select callback. A right click in empty
// space still asks for a menu, with an invalid index.
void Mosaic::mousePressEvent(QMouseEvent* event) {
    QPoint point = event->position().toPoint();
    event->accept();
    if (event->button() == Qt::LeftButton) {
        if (auto badge = badge_at(point)) {
            if (callbacks_.open_format) callbacks_.open_format(results_->index(badge->first, 0), badge->second);
            return;
        }
        int position = position_at(point);
        if (position < 0) return;
        setFocus(Qt::MouseFocusReason);
        if (callbacks_.select) callbacks_.select(results_->index(position, 0), event->modifiers());
    } else if (event->button() == Qt::RightButton) {
        int position = position_at(point);
        QModelIndex index = position < 0 ? QModelIndex() : results_->index(position, 0);
        if (callbacks_.menu)
            callbacks_.menu(index, ContextRequest{viewport(), point, viewport()->mapToGlobal(point), false});
    }
}

// Releases and double clicks are swallowed so the base view does not act on them.
void Mosaic::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void Mosaic::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void Mosaic::mouseMoveEvent(QMouseEvent* event) {
    QPoint point = event->position().toPoint();
    viewport()->setCursor(badge_at(point) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    int position = position_at(point);
    if (position != hovered_) {
        int previous = hovered_;
        hovered_ = position;
        update_tile(previous);
        update_tile(position);
    }
    // Ignored after handling so the move still reaches the parent.
    event->ignore();
}

void Mosaic::leaveEvent(QEvent* event) {
    int previous = hovered_;
    hovered_ = -1;
    update_tile(previous);
    QAbstractItemView::leaveEvent(event);
}

// One notch is 120 units of angle delta, rounded down after negating. Example: delta 120 gives -1,
// one step up; delta 60 gives floor(-0.5), also -1; delta -60 gives 0, no scroll.
void Mosaic::wheelEvent(QWheelEvent* event) {
    int delta = event->angleDelta().y();
    event->accept();
    if (delta == 0) return;
    int units = int(std::floor(-delta / 120.0));
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + units * bar->singleStep());
}

// Targets are clamped to the first and last tile, which is why Home and End can pass minus or plus
// count(); with nothing active the first tile is selected.
void Mosaic::move_active(int step) {
    if (count() == 0) return;
    QModelIndex active = active_tile();
    select_tile(active.isValid() ? std::clamp(active.row() + step, 0, count() - 1) : 0);
}

// The menu point is at the active tile's left edge, vertically centred, after the tile is scrolled
// into view; the last argument is true here and false for mouse requests.
void Mosaic::context_from_keyboard() {
    QModelIndex active = active_tile();
    if (!active.isValid() || !callbacks_.menu) return;
    reveal(active);
    QRect rect = tile_rect(active.row());
    QPoint point(rect.left() + 8, rect.center().y());
    callbacks_.menu(active, ContextRequest{viewport(), point, viewport()->mapToGlobal(point), true});
}

// Arrows, Home and End act only without Control, Alt or Meta (Shift is allowed); the Menu key and
// Shift+F10 open the context menu, and any other key is ignored so it reaches the parent.
void Mosaic::keyPressEvent(QKeyEvent* event) {
    bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    switch (event->key()) {
        case Qt::Key_Left: if (plain) return move_active(-1); break;
        case Qt::Key_Right: if (plain) return move_active(1); break;
        case Qt::Key_Up: if (plain) return move_active(-columns_); break;
        case Qt::Key_Down: if (plain) return move_active(columns_); break;
        case Qt::Key_Home: if (plain) return move_active(-count()); break;
        case Qt::Key_End: if (plain) return move_active(count()); break;
        case Qt::Key_Menu: return context_from_keyboard();
        case Qt::Key_F10:
            if (event->modifiers() & Qt::ShiftModifier) return context_from_keyboard();
            break;
        default: break;
    }
    event->ignore();
}

void Mosaic::focusInEvent(QFocusEvent* event) {
    // Not QAbstractItemView's: it would move the shared current index.
    QWidget::focusInEvent(event);
    viewport()->update();
    announce_active();
}

void Mosaic::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    viewport()->update();
}

// Tiles of every row the viewport touches; the last row uses height - 1 so a row starting exactly
// at the bottom edge is left out. Empty while hidden or when the model has no rows.
std::vector<int> Mosaic::visible_positions() const {
    std::vector<int> out;
    if (!isVisible() || count() == 0) return out;
    int first_row = verticalOffset() / row_height_;
    int last_row = (verticalOffset() + std::max(0, viewport()->height() - 1)) / row_height_;
    for (int row = first_row; row <= last_row; ++row)
        for (int column = 0; column < columns_; ++column) {
            int position = row * columns_ + column;
            if (position < count()) out.push_back(position);
        }
    return out;
}

// Coalesces requests into one zero-delay timer bound to this object; the flag keeps a single run
// queued and lets the destructor cancel it.
void Mosaic::schedule_pump() {
    if (pump_pending_) return;
    pump_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (!pump_pending_) return;
        pump();
    });
}

// Images of tiles no longer visible are dropped and their attempt forgotten, so they are fetched
// again when they return. Unless a request is running, the first visible tile not yet attempted,
// with an extension that has art and a file and root that are available, is requested; one request
// runs at a time, and the next pump follows its reply.
void Mosaic::pump() {
    pump_pending_ = false;
    std::vector<int> visible = visible_positions();
    std::set<int> shown(visible.begin(), visible.end());
    for (auto it = images_.begin(); it != images_.end();) {
        if (shown.count(it->first)) {
            ++it;
            continue;
        }
        attempted_.erase(it->first);
        update_tile(it->first);
        it = images_.erase(it);
    }
    if (loading->running()) return;
    for (int position : visible) {
        const ResultRow& row = *row_at(position);
        if (attempted_.count(position) || !has_art(library_, row.extension) || unavailable(row.root_state) ||
            unavailable(row.state))
            continue;
        loading->start(generation_, position, row, MOSAIC_THUMBNAIL);
        return;
    }
}

// A reply counts only for the current generation and a tile still visible; otherwise no attempt is
// recorded, so the tile can be requested again. A missing or unreadable PNG still records the
// attempt, leaving the placeholder, and every reply schedules a pump for the next request.
void Mosaic::arrived(CoverReply reply) {
    int position = int(reply.tag);
    std::vector<int> visible = visible_positions();
    if (reply.generation == generation_ && std::find(visible.begin(), visible.end(), position) != visible.end()) {
        attempted_.insert(position);
        QPixmap picture;
        if (reply.png && picture.loadFromData(reinterpret_cast<const uchar*>(reply.png->data()), uint(reply.png->size()), "PNG")) {
            images_[position] = picture;
            update_tile(position);
        }
    }
    schedule_pump();
}

}  // namespace ombrelis::ui
