// The results area's layout: the header with the title and the navigation, the panes, the
// summary block; the helpers fill them.
#include "ui/app/results_area.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/app/resize_watch.hpp"
#include "ui/app/results.hpp"
#include "ui/app/row_menus.hpp"
#include "ui/app/view_modes.hpp"
#include "ui/mosaic.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

// The order of steps matters: build_header creates header_ before it is added, and the header gets
// no stretch, so all spare height goes to the panes, which are added with stretch 1.
ResultsArea::ResultsArea(QWidget* parent, QWidget* summary_parent, const ResultsContext& context)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("results_pane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    build_header();
    column->addWidget(header_);

    // Results is created before the splitter, and the table it builds becomes pane 0;
    // setStretchFactor(0, 1) gives that pane the spare width when the splitter has other panes.
    results_ = new Results(*this);
    panes_ = new QSplitter(Qt::Horizontal, this);
    panes_->setObjectName(QStringLiteral("result_panes"));
    // With collapsing off, dragging a splitter handle cannot shrink a pane to nothing.
    panes_->setChildrenCollapsible(false);
    panes_->addWidget(results_->build(panes_));
    panes_->setStretchFactor(0, 1);
    column->addWidget(panes_, 1);

    build_summary(summary_parent);
    // The row menus are created last, once the table and the summary block exist.
    row_menus_ = new RowMenus(*this);
}

// Runs after the constructor; the cast of layout() relies on the constructor's QVBoxLayout being
// the area's layout.
void ResultsArea::build_views() {
    views_ = new ViewModes(*this);
    views_->build(static_cast<QVBoxLayout*>(layout()));
    // The stored widths are loaded before the view the state asks for is applied.
    results_->load_column_widths();
    views_->apply_results_view();
}

ResultsArea::~ResultsArea() = default;

void ResultsArea::build_header() {
    header_ = new QWidget(this);
    auto* grid = new QGridLayout(header_);
    grid->setContentsMargins(0, 0, 0, 5);
    grid->setHorizontalSpacing(0);
    grid->setColumnStretch(0, 1);
    title_ = new Label(header_);
    title_->setObjectName(QStringLiteral("scope_label"));
    set_style(title_, NIGHT_TITLE_LABEL);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title_->setWordWrap(true);
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(title_, 0, 0);
    navigation_ = new QWidget(header_);
    auto* nav = new QHBoxLayout(navigation_);
    nav->setContentsMargins(8, 0, 0, 0);
    nav->setSpacing(4);
    previous_ = new Button(navigation_, msg("precedent"));
    previous_->setObjectName(QStringLiteral("previous"));
    page_label_ = new Label(navigation_);
    page_label_->setObjectName(QStringLiteral("page_label"));
    page_label_->setAlignment(Qt::AlignCenter);
    next_ = new Button(navigation_, msg("suivant"));
    next_->setObjectName(QStringLiteral("next"));
    nav->addWidget(previous_);
    nav->addWidget(page_label_);
    nav->addWidget(next_);
    grid->addWidget(navigation_, 0, 1, Qt::AlignRight);
    fit_page_label();
    // Each button hands a step of one page, backward or forward, to Results::move_page.
    connect(previous_, &QPushButton::clicked, this, [this] { results_->move_page(-1); });
    connect(next_, &QPushButton::clicked, this, [this] { results_->move_page(1); });
    // Two watches re-run layout_header: one for a change of the header's width, and one for a
    // change in the navigation's own size.
    new ResizeWatch(header_, [this] { layout_header(); });
    new ResizeWatch(navigation_, [this] { layout_header(); });
}

void ResultsArea::build_summary(QWidget* parent) {
    // Shown while the details pane is closed.
    list_details_ = new QWidget(parent);
    list_details_->setObjectName(QStringLiteral("list_details"));
    auto* block = new QVBoxLayout(list_details_);
    block->setContentsMargins(0, 6, 0, 6);
    block->setSpacing(0);
    details_ = new TextVar(list_details_);
    details_label_ = new QLabel(list_details_);
    details_label_->setObjectName(QStringLiteral("details_label"));
    details_label_->setWordWrap(true);
    details_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    details_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    details_->bind(details_label_);
    block->addWidget(details_label_);
    block->addSpacing(4);
    full_path_ = new QLineEdit(list_details_);
    full_path_->setReadOnly(true);
    full_path_->setObjectName(QStringLiteral("full_path"));
    set_accessible_name(full_path_, msg("chemin_complet"));
    block->addWidget(full_path_);
    block->addSpacing(4);
    // The word-wrapped label is capped at the block's current width, and never below 1 px, so that
    // a long detail wraps instead of widening the block.
    new ResizeWatch(list_details_, [this] { details_label_->setMaximumWidth(std::max(1, list_details_->width())); });
}

void ResultsArea::show_title(const Text& title) {
    title_->set_text(title);
    // The title's width decides whether the navigation fits beside it, so the header is laid out
    // again after every new title.
    layout_header();
}

int ResultsArea::header_height() const { return header_->height(); }

int ResultsArea::tile_row_height() const {
    // Before the mosaic exists: its default row.
    return views_ ? views_->tile_row_height() : ROW_HEIGHT + GAP;
}

// One line, as wide as the widest of its texts: moving between nodes changes neither the header's
// height nor its arrangement, so the table below never jumps.
void ResultsArea::fit_page_label() {
    QFontMetrics metrics(page_label_->font());
    int widest = 0;
    // The page text is measured with 9999, so page numbers of up to four digits fit; the label
    // takes the widest of the four texts plus 8 px.
    for (const Message& text : {msg("page", {{"page", 9999}}), msg("aucun_resultat"), msg("aucun_resultat_dans_ce_rayon"),
                                msg("aucun_favori_correspondant")})
        widest = std::max(widest, metrics.horizontalAdvance(ui::tr(page_label_, text)));
    page_label_->setFixedWidth(widest + 8);
}

void ResultsArea::text_changed() {
    // The label is fitted again for the new language or text size, then the views and the column
    // widths are updated, and the header is laid out last, with the new sizes.
    fit_page_label();
    views_->text_changed();
    results_->load_column_widths();
    layout_header();
}

void ResultsArea::layout_header() {
    auto* grid = static_cast<QGridLayout*>(header_->layout());
    int width = header_->width();
    int navigation_width = navigation_->sizeHint().width();
    int title_width = QFontMetrics(context_.fonts["NightTitle"]).horizontalAdvance(title_->text());
    // Example: with a header 500 wide, navigation 180 and a title 300, clamp(316, 150, 260) gives
    // 260, and 500 is not below 440, so the navigation stays beside the title. With a header 400
    // wide, it moves under the title. A title of 50 still reserves 150.
    bool apart = width < navigation_width + std::clamp(title_width + 16, 150, 260);
    // This is the navigation's current row, or -1 if it is not in the grid; either branch then
    // adds it. The widget is only moved when the row must change.
    int row = grid->indexOf(navigation_) >= 0 ? 0 : -1;
    if (row >= 0) {
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(navigation_), &r, &c, &rs, &cs);
        row = r;
    }
    if (apart && row != 1) {
        grid->removeWidget(navigation_);
        grid->addWidget(navigation_, 1, 0, Qt::AlignLeft);
        grid->setRowMinimumHeight(1, 0);
        grid->setVerticalSpacing(3);
    } else if (!apart && row != 0) {
        grid->removeWidget(navigation_);
        grid->addWidget(navigation_, 0, 1, Qt::AlignRight);
        grid->setVerticalSpacing(0);
    }
    // Beside the title, e.g. 500 − 180 − 12 = 308; under it, the whole width; never below 60.
    title_->setMaximumWidth(std::max(60, apart ? width : width - navigation_width - 12));
}

}  // namespace ombrelis::ui
