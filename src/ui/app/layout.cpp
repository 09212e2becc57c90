// The widget layout of the main window: menu bar row, workspace (banner, search bar, sources
// and results panes, list details) and the status area. The content of each region is filled by
// the files that own it; this file fixes where everything stands.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/app/app.hpp"
#include "ui/app/results.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/sync.hpp"
#include "ui/home.hpp"
#include "ui/localized.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

namespace {

// Calls `on_resize` whenever the watched widget changes size.
class ResizeWatch final : public QObject {
public:
    ResizeWatch(QWidget* watched, std::function<void()> on_resize)
        : QObject(watched), on_resize_(std::move(on_resize)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) on_resize_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_resize_;
};

QWidget* plain(QWidget* parent) {
    auto* w = new QWidget(parent);
    return w;
}

}  // namespace

void App::build() {
    frame_layout = new QVBoxLayout(this);
    frame_layout->setContentsMargins(10, 10, 10, 10);
    frame_layout->setSpacing(0);

    // The menu bar row keeps one height whatever the text size; the menus fill it.
    menubar = plain(this);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setFixedHeight(text_fonts.max_line("DefaultFont") + 16);
    auto* bar = new QHBoxLayout(menubar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addStretch(1);
    frame_layout->addWidget(menubar);
    frame_layout->addSpacing(7);

    for (const ResultColumnSpec& spec : RESULT_COLUMN_SPECS) headings.emplace_back(spec.column, msg(spec.heading));
    build_workspace();
    build_menus();
    frame_layout->addWidget(workspace, 1);
    build_status_area();
    frame_layout->addWidget(status_area);
}

void App::build_workspace() {
    workspace = plain(this);
    workspace->setObjectName(QStringLiteral("workspace"));
    auto* column = new QVBoxLayout(workspace);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Banner strip; its spacing travels with it, so a hidden banner leaves no gap.
    auto* banner_row = plain(workspace);
    auto* banner_layout = new QVBoxLayout(banner_row);
    banner_layout->setContentsMargins(0, 0, 0, 7);
    banner = new Art(banner_row, {}, 1, 62, true);
    banner->setFixedHeight(62);
    banner->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    banner_layout->addWidget(banner);
    column->addWidget(banner_row);

    // Search bar.
    search_bar = plain(workspace);
    auto* search = new QHBoxLayout(search_bar);
    search->setContentsMargins(0, 0, 0, 0);
    search->setSpacing(0);
    auto* search_label = new Label(search_bar, msg("rechercher"));
    search->addWidget(search_label);
    search->addSpacing(6);
    search_entry = new QLineEdit(search_bar);
    search_entry->setObjectName(QStringLiteral("search_entry"));
    search_label->setBuddy(search_entry);
    connect(search_entry, &QLineEdit::textChanged, this, [this] { results->schedule_search(); });
    search->addWidget(search_entry, 1);
    search->addSpacing(6);
    format_indicator = new Label(search_bar);
    format_indicator->hide();
    search->addWidget(format_indicator);
    column->addWidget(search_bar);
    column->addSpacing(8);

    // Sources pane and results pane.
    workspace_panes = new QSplitter(Qt::Horizontal, workspace);
    workspace_panes->setChildrenCollapsible(false);
    QWidget* sources_pane = sources->build(workspace_panes);
    sources_label = sources->sources_label;
    tree = sources->tree;
    workspace_panes->addWidget(sources_pane);
    new ResizeWatch(workspace_panes, [this] {
        sources->layout_source_pane();
        fit_banner();
    });

    results_pane = plain(workspace_panes);
    auto* results_column = new QVBoxLayout(results_pane);
    results_column->setContentsMargins(0, 0, 0, 0);
    results_column->setSpacing(0);

    result_header = plain(results_pane);
    auto* header = new QGridLayout(result_header);
    header->setContentsMargins(0, 0, 0, 5);
    header->setHorizontalSpacing(0);
    header->setColumnStretch(0, 1);
    scope_label = new Label(result_header);
    set_style(scope_label, NIGHT_TITLE_LABEL);
    scope_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    scope_label->setWordWrap(true);
    scope_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(scope_label, 0, 0);
    navigation = plain(result_header);
    auto* nav = new QHBoxLayout(navigation);
    nav->setContentsMargins(8, 0, 0, 0);
    nav->setSpacing(4);
    previous = new Button(navigation, msg("precedent"));
    page_label = new Label(navigation);
    page_label->setAlignment(Qt::AlignCenter);
    page_label->setWordWrap(true);
    // 14 characters wide at the text size in force, wrapping at 154 pixels.
    auto size_page_label = [this] {
        page_label->setMinimumWidth(std::min(154, page_label->fontMetrics().averageCharWidth() * 14));
    };
    size_page_label();
    page_label->setMaximumWidth(154);
    connect(this, &App::text_changed, page_label, size_page_label);
    next = new Button(navigation, msg("suivant"));
    nav->addWidget(previous);
    nav->addWidget(page_label);
    nav->addWidget(next);
    header->addWidget(navigation, 0, 1, Qt::AlignRight);
    connect(previous, &QPushButton::clicked, this, [this] { move_page(-1); });
    connect(next, &QPushButton::clicked, this, [this] { move_page(1); });
    new ResizeWatch(result_header, [this] { layout_results_header(); });
    new ResizeWatch(navigation, [this] { layout_results_header(); });
    results_column->addWidget(result_header);

    result_panes = new QSplitter(Qt::Horizontal, results_pane);
    result_panes->setChildrenCollapsible(false);
    table = results->build(result_panes);
    result_panes->addWidget(table);
    result_panes->setStretchFactor(0, 1);
    results_column->addWidget(result_panes, 1);
    workspace_panes->addWidget(results_pane);
    workspace_panes->setStretchFactor(0, 0);
    workspace_panes->setStretchFactor(1, 4);
    column->addWidget(workspace_panes, 1);

    // List details, shown while the details pane is closed.
    list_details = plain(workspace);
    auto* block = new QVBoxLayout(list_details);
    block->setContentsMargins(0, 6, 0, 6);
    block->setSpacing(0);
    details = new TextVar(list_details);
    details_label = new QLabel(list_details);
    details_label->setWordWrap(true);
    details_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    details_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    details->bind(details_label);
    block->addWidget(details_label);
    block->addSpacing(4);
    full_path = new QLineEdit(list_details);
    full_path->setReadOnly(true);
    full_path->setObjectName(QStringLiteral("full_path"));
    block->addWidget(full_path);
    block->addSpacing(4);
    column->addWidget(list_details);
}

void App::build_status_area() {
    status_area = plain(this);
    status_area->setObjectName(QStringLiteral("status_area"));
    auto* grid = new QGridLayout(status_area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    // Rows sized for the largest text, so the area keeps its height at every text size.
    int line = text_fonts.max_line("DefaultFont");
    grid->setRowMinimumHeight(0, line + 4);
    grid->setRowMinimumHeight(1, line + 22);

    context_status = new TextVar(status_area);
    context_label = new QLabel(status_area);
    set_style(context_label, NIGHT_NOTE_LABEL);
    context_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    context_label->setWordWrap(true);
    context_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    context_status->bind(context_label);
    grid->addWidget(context_label, 0, 0, 1, 2);

    status = new TextVar(status_area, msg("pret"));
    status_label = new QLabel(status_area);
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_label->setWordWrap(true);
    status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->bind(status_label);
    grid->addWidget(status_label, 1, 0);

    error_button = new Button(status_area, msg("voir_les_erreurs"));
    error_button->setEnabled(false);
    connect(error_button, &QPushButton::clicked, this, [this] { show_errors(); });
    auto* button_cell = plain(status_area);
    auto* cell = new QHBoxLayout(button_cell);
    cell->setContentsMargins(8, 0, 0, 0);
    cell->addWidget(error_button);
    grid->addWidget(button_cell, 1, 1, Qt::AlignRight | Qt::AlignVCenter);

    new ResizeWatch(status_area, [this] { wrap_status(); });
    new ResizeWatch(list_details, [this] {
        details_label->setMaximumWidth(std::max(1, list_details->width()));
    });
}

void App::wrap_status() {
    int width = status_area->width();
    context_label->setMaximumWidth(std::max(1, width));
    status_label->setMaximumWidth(std::max(80, width - error_button->sizeHint().width() - 8));
}

}  // namespace ombrelis::ui

namespace ombrelis::ui {

void App::name_controls() {
    set_accessible_name(search_entry, msg("rechercher"));
    set_accessible_name(full_path, msg("chemin_complet"));
}

void App::layout_results_header() {
    if (!result_header || !navigation) return;
    auto* grid = static_cast<QGridLayout*>(result_header->layout());
    int width = result_header->width();
    int navigation_width = navigation->sizeHint().width();
    int title_width = QFontMetrics(text_fonts["NightTitle"]).horizontalAdvance(scope_label->text());
    bool apart = width < navigation_width + std::clamp(title_width + 16, 150, 260);
    int row = grid->indexOf(navigation) >= 0 ? 0 : -1;
    if (row >= 0) {
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(navigation), &r, &c, &rs, &cs);
        row = r;
    }
    if (apart && row != 1) {
        grid->removeWidget(navigation);
        grid->addWidget(navigation, 1, 0, Qt::AlignLeft);
        grid->setRowMinimumHeight(1, 0);
        grid->setVerticalSpacing(3);
    } else if (!apart && row != 0) {
        grid->removeWidget(navigation);
        grid->addWidget(navigation, 0, 1, Qt::AlignRight);
        grid->setVerticalSpacing(0);
    }
    scope_label->setMaximumWidth(std::max(60, apart ? width : width - navigation_width - 12));
}

}  // namespace ombrelis::ui
