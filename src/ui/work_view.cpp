/*
 * Counts and labels a work's formats, and builds three views over lists of ResultRow: a file table
 * inside a labelled frame, a check-box dialog for choosing candidate editions, and a list dialog
 * for picking one work. FormatFiles keeps the rows, state keys and caption it last showed. This
 * lets show() skip rebuilding the model when nothing changed, and lets the context menu and
 * retranslation find a row's data by its model row index. The two dialogs build their widgets in
 * body() and fill chosen and result only when validate() accepts. Locale watchers re-run the
 * text-filling lambdas, so headings, states and work lines follow a change of language.
 */
#include "ui/work_view.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>

#include "ui/night.hpp"

namespace ombrelis::ui {

namespace {

// Goes through fromStdString, so the extension is read as UTF-8 before upper-casing: "epub" gives
// "EPUB".
QString upper(const std::string& extension) { return QString::fromStdString(extension).toUpper(); }

// heading is a message key, translated when the headers are set; width is the starting section
// width in pixels.
struct FileColumn {
    const char* heading;
    int width;
};
// The order must match the cells built in show(): name, extension, state, full path. Index 2 is
// the state column that retranslation rewrites.
constexpr FileColumn FILE_COLUMNS[] = {{"nom", 156}, {"format", 65}, {"etat", 112}, {"chemin", 455}};

}  // namespace

// --- formats ---

std::vector<FormatCount> format_counts(const std::vector<ResultRow>& members) {
    // Keyed by the format's reference string, so equal formats merge and the result comes out in
    // key order. For example, members "epub", "EPUB" and "pdf" give EPUB with 2, then PDF with 1.
    std::map<std::string, FormatCount> counts;
    for (const ResultRow& member : members) {
        Text format = member.extension.empty() ? Text(msg("sans_extension")) : Text(upper(member.extension));
        // Only the first sighting of a format inserts, and it inserts with count 0, so the
        // increment below counts every member, including the first.
        auto [at, inserted] = counts.try_emplace(format.reference(), FormatCount{format, 0});
        ++at->second.count;
    }
    std::vector<FormatCount> sorted;
    // The map is discarded, so its entries are moved out rather than copied.
    for (auto& [name, count] : counts) sorted.push_back(std::move(count));
    return sorted;
}

Text format_label(const Text& format, std::int64_t count) {
    // Any count other than 1 takes the joined form, so 0 gives "EPUB ×0".
    if (count == 1) return format;
    return join(" ×", {format.value(), Value(count)});
}

Text formats_text(const std::vector<ResultRow>& members) {
    std::vector<Value> labels;
    // Labels follow the order of format_counts, so the text is stable for the same members
    // whatever their order.
    for (const FormatCount& format : format_counts(members)) labels.push_back(format_label(format.format, format.count).value());
    return join(" · ", labels);
}

// --- FormatFiles ---

FormatFiles::FormatFiles(QWidget* parent, StateText state, MenuCallback menu, std::function<void()> close)
    : LabelFrame(parent, msg("formats_et_emplacements")), state_(std::move(state)), menu_(std::move(menu)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(4);
    // The button exists only when a close callback is given; otherwise close_button stays null.
    if (close) {
        close_button = new Button(this, msg("refermer"));
        connect(close_button, &QPushButton::clicked, this, [close] { close(); });
        column->addWidget(close_button, 0, Qt::AlignRight);
    }
    model_ = new QStandardItemModel(0, int(std::size(FILE_COLUMNS)), this);
    table = new QTreeView(this);
    table->setModel(model_);
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setAllColumnsShowFocus(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A custom policy makes a right click emit customContextMenuRequested, which is handled below
    // instead of a built-in menu.
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = table->header();
    // The last section, the path, takes whatever width the fixed sections leave.
    header->setStretchLastSection(true);
    header->setTextElideMode(Qt::ElideNone);
    for (int i = 0; i < int(std::size(FILE_COLUMNS)); ++i) header->resizeSection(i, FILE_COLUMNS[i].width);
    set_accessible_name(table, msg("formats_et_emplacements"));
    // Three rows high.
    auto size_rows = [this] {
        // While the model is empty, sizeHintForRow(0) is not positive, so the tree's usual row
        // height stands in. Space for the horizontal bar is reserved even while it is hidden.
        // Example: a header of 24, rows of 20, a frame of 1 and a bar of 16 give 24 + 60 + 2 + 16
        // = 102.
        int rows = table->sizeHintForRow(0) > 0 ? table->sizeHintForRow(0) : tree_row_height();
        table->setMinimumHeight(table->header()->sizeHint().height() + 3 * rows + 2 * table->frameWidth() +
                                table->horizontalScrollBar()->sizeHint().height());
    };
    size_rows();
    column->addWidget(table, 1);
    auto open_menu = [this](const ContextRequest& request) {
        QModelIndex at = table->indexAt(request.point);
        // A click below the last row gives an invalid index. The row bound relies on show()
        // appending model rows in the order of rows_, so model row i is rows_[i].
        if (!at.isValid() || !menu_ || std::size_t(at.row()) >= rows_.size()) return;
        menu_(table, rows_[std::size_t(at.row())], request);
    };
    connect(table, &QWidget::customContextMenuRequested, this, [this, open_menu](const QPoint& point) {
        // The signal's point is in viewport coordinates, so the viewport is passed as the widget
        // and the point is mapped to global from it.
        open_menu(ContextRequest{table->viewport(), point, table->viewport()->mapToGlobal(point), false});
    });
    // Keyboard menu requests reach the same lambda, so both paths share its row checks.
    bind_context_keys(table, open_menu);
    // Rewrites the headings and each state cell from state_ on the stored rows, then resizes,
    // since a new language or text size can change the row height. It runs once now and again on
    // every locale change.
    auto translate = [this, size_rows] {
        for (int i = 0; i < int(std::size(FILE_COLUMNS)); ++i)
            model_->setHeaderData(i, Qt::Horizontal, ui::tr(this, msg(FILE_COLUMNS[i].heading)));
        for (std::size_t r = 0; r < rows_.size(); ++r)
            if (QStandardItem* cell = model_->item(int(r), 2)) cell->setText(ui::tr(this, state_(rows_[r])));
        size_rows();
    };
    translate();
    ui::locale(this).watch(this, translate);
}

void FormatFiles::show(const std::vector<ResultRow>& rows, const Text& caption) {
    std::vector<Text> texts;
    std::vector<std::string> states;
    for (const ResultRow& row : rows) {
        // State keys are kept as reference strings, so a change of state alone forces a rebuild
        // even when the rows are the same files.
        texts.push_back(state_(row));
        states.push_back(texts.back().reference());
    }
    // Compares rows pairwise, in order, on location, name, full path and extension only. A change
    // confined to any other field returns early, and rows_ keeps the earlier copies.
    auto same_rows = [&] {
        if (rows.size() != rows_.size()) return false;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].location() != rows_[i].location() || rows[i].name != rows_[i].name ||
                rows[i].full_path != rows_[i].full_path || rows[i].extension != rows_[i].extension)
                return false;
        return true;
    };
    // shown_ makes the first call build the table even for an empty list, which would otherwise
    // equal the empty rows_.
    if (shown_ && same_rows() && states == states_ && caption.reference() == caption_) return;
    shown_ = true;
    rows_ = rows;
    states_ = states;
    caption_ = caption.reference();
    set_text(caption);
    // Clearing and appending in the order of rows means model row i always matches rows_[i], as
    // the context menu assumes.
    model_->removeRows(0, model_->rowCount());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QList<QStandardItem*> line{new QStandardItem(QString::fromStdString(rows[i].name)),
                                   new QStandardItem(upper(rows[i].extension)),
                                   new QStandardItem(ui::tr(this, texts[i])),
                                   new QStandardItem(QString::fromStdString(rows[i].full_path))};
        model_->appendRow(line);
    }
}

// --- ProposalDialog ---

ProposalDialog::ProposalDialog(QWidget* parent, std::string title, std::vector<ResultRow> candidates)
    : Dialog(parent, msg("proposer_un_regroupement_2")), title_(std::move(title)), candidates_(std::move(candidates)) {}

// Returns nullptr, so the layout is built here but no widget is named for the first focus.
QWidget* ProposalDialog::body(QWidget* frame) {
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(6, 0, 6, 0);
    column->setSpacing(0);
    // Both lines keep the full height their text needs at every language and text size.
    auto* title = new WrapLabel(frame, Text(title_), 690);
    column->addWidget(title);
    auto* prompt = new WrapLabel(frame, msg("cochez_les_fichiers_a_regrouper"), 690);
    column->addWidget(prompt);
    column->addSpacing(6);

    auto* area = new QScrollArea(frame);
    // Enlarging the dialog gives the list the room.
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The inner widget follows the viewport's size, so the stretch below can push the boxes to the
    // top.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* inside = new QWidget(area);
    // Auto-fill makes the inner widget paint its Window role, here INK, behind the check boxes.
    inside->setAutoFillBackground(true);
    QPalette p = inside->palette();
    p.setColor(QPalette::Window, INK);
    inside->setPalette(p);
    auto* boxes_column = new QVBoxLayout(inside);
    boxes_column->setContentsMargins(4, 2, 4, 2);
    boxes_column->setSpacing(4);
    for (const ResultRow& row : candidates_) {
        auto* box = new QCheckBox(upper(row.extension) + QStringLiteral("  ·  ") + QString::fromStdString(row.full_path), inside);
        box->setChecked(true);
        // One box per candidate, in order, so boxes[i] stands for candidates_[i], as validate()
        // relies on.
        boxes.push_back(box);
        boxes_column->addWidget(box, 0, Qt::AlignLeft);
    }
    boxes_column->addStretch(1);
    // At its smallest, the list shows up to eight candidates whole at the text size of the moment,
    // above the scroll bar that long paths bring.
    int shown = std::min<int>(int(boxes.size()), 8);
    // Frame on both sides, the scroll bar and the vertical margins, then each shown box with
    // spacing between boxes. Example: frame 1, bar 16, margins 2 and 2, three boxes of 20 with
    // spacing 4 give 2 + 16 + 4 + 20 + 24 + 24 = 90.
    int height = 2 * area->frameWidth() + area->horizontalScrollBar()->sizeHint().height() +
                 boxes_column->contentsMargins().top() + boxes_column->contentsMargins().bottom();
    for (int i = 0; i < shown; ++i) height += boxes[i]->sizeHint().height() + (i > 0 ? boxes_column->spacing() : 0);
    area->setMinimumSize(710, height);
    area->setWidget(inside);
    column->addWidget(area, 1);
    // No initial focus: the default button takes it.
    return nullptr;
}

// Extensions are compared as stored, not upper-cased, and an empty extension counts as a format.
// Ticking two "epub" files leaves one format: the error shows, false keeps the dialog open, and
// chosen and result stay unset.
bool ProposalDialog::validate() {
    std::vector<ResultRow> ticked;
    std::set<std::string> formats;
    // Bounded by both sizes, though body() makes them equal.
    for (std::size_t i = 0; i < candidates_.size() && i < boxes.size(); ++i)
        if (boxes[i]->isChecked()) {
            ticked.push_back(candidates_[i]);
            formats.insert(candidates_[i].extension);
        }
    if (formats.size() < 2) {
        showerror(this, msg("regroupement"), msg("choisissez_au_moins_deux_formats"));
        return false;
    }
    chosen = ticked;
    QVariantList indexes;
    // result holds the positions of the ticked boxes, the same positions as the rows in chosen.
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i]->isChecked()) indexes << int(i);
    result = indexes;
    return true;
}

// --- WorkPicker ---

WorkPicker::WorkPicker(QWidget* parent, std::vector<WorkChoice> works, const Text& title)
    : Dialog(parent, title), works_(std::move(works)), title_(title) {}

QWidget* WorkPicker::body(QWidget* frame) {
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    list = new QListWidget(frame);
    use_field_colors(list);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setUniformItemSizes(true);
    use_roomy_lines(list);
    list->setTextElideMode(Qt::ElideMiddle);
    set_accessible_name(list, title_);
    // Each line is "title  ·  file count  ·  #id". Existing items are renamed by index rather than
    // rebuilt, so a locale change keeps the current row; works_ never changes, so the item count
    // stays the same.
    auto fill = [this] {
        for (std::size_t i = 0; i < works_.size(); ++i) {
            const WorkChoice& work = works_[i];
            Message line = join("  ·  ", {Value(work.title), Value(plural("file_count", work.members)),
                                          Value("#" + std::to_string(work.id))});
            QString text = ui::tr(list, line);
            if (int(i) < list->count())
                list->item(int(i))->setText(text);
            else
                list->addItem(text);
        }
    };
    fill();
    ui::locale(list).watch(list, fill);
    // The height fits between 1 and 12 lines: no works still leaves one empty line, and 30 works
    // show 12 lines and scroll.
    int lines = std::clamp(int(works_.size()), 1, 12);
    QFontMetrics metrics(list->font());
    int row = list->sizeHintForRow(0) > 0 ? list->sizeHintForRow(0) : metrics.lineSpacing();
    // The border thickens while the list has the focus, which it has from the start.
    list->setFixedHeight(lines * row + 2 * std::max(FOCUSED_BORDER, list->frameWidth()));
    // Room for 62 zeros of the list's font, plus the vertical scroll bar and both frame sides.
    list->setMinimumWidth(metrics.horizontalAdvance(QLatin1Char('0')) * 62 + list->verticalScrollBar()->sizeHint().width() +
                          2 * list->frameWidth());
    // The first work starts current, so accepting at once picks it.
    if (list->count() > 0) list->setCurrentRow(0);
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { ok(); });
    column->addWidget(list);
    // The list is returned so that it takes the first focus, which the height above allows for.
    return list;
}

// Refuses when there is no list, no current row, or a current row that is not selected. fill()
// adds one item per work in order, so the row indexes works_ directly.
bool WorkPicker::validate() {
    int row = list ? list->currentRow() : -1;
    if (row < 0 || !list->item(row)->isSelected()) return false;
    chosen = works_[std::size_t(row)].id;
    result = qint64(*chosen);
    return true;
}

}  // namespace ombrelis::ui
