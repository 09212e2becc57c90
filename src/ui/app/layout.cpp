// The widget layout of the main window: menu bar row, workspace (banner, search bar, sources
// and results panes, the results' summary) and the status area. The parts fill their own
// regions; this file fixes where each stands and makes the commands.
#include <QApplication>
#include <QHBoxLayout>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/app/app.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/collection_commands.hpp"
#include "ui/app/extension_filter.hpp"
#include "ui/app/menus.hpp"
#include "ui/app/resize_watch.hpp"
#include "ui/app/results_area.hpp"
#include "ui/app/search_bar.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/app/status_area.hpp"
#include "ui/app/sync.hpp"
#include "ui/app/tree_menus.hpp"
#include "ui/app/window_state.hpp"
#include "ui/home.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

void App::build(bool start_home) {
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(10, 10, 10, 10);
    frame->setSpacing(0);

    // The menu bar row keeps one height whatever the text size; the menus fill it.
    menubar_ = new QWidget(this);
    menubar_->setObjectName(QStringLiteral("menubar"));
    menubar_->setFixedHeight(text_fonts_.max_line("DefaultFont") + 16);
    auto* bar = new QHBoxLayout(menubar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addStretch(1);
    frame->addWidget(menubar_);
    frame->addSpacing(7);

    workspace_ = new QWidget(this);
    workspace_->setObjectName(QStringLiteral("workspace"));
    auto* column = new QVBoxLayout(workspace_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Banner strip; its spacing travels with it, so a hidden banner leaves no gap.
    auto* banner_row = new QWidget(workspace_);
    auto* banner_layout = new QVBoxLayout(banner_row);
    banner_layout->setContentsMargins(0, 0, 0, 7);
    banner_ = new Art(banner_row, {}, 1, 62, true);
    banner_->setObjectName(QStringLiteral("banner"));
    banner_->setFixedHeight(62);
    banner_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    banner_layout->addWidget(banner_);
    column->addWidget(banner_row);

    search_bar_ = new SearchBar(workspace_);
    column->addWidget(search_bar_);
    column->addSpacing(8);

    // The status area is made with the workspace (the parts report into it) but placed last.
    status_ = new StatusArea(nullptr, text_fonts_);
    workspace_panes_ = new QSplitter(Qt::Horizontal, workspace_);
    workspace_panes_->setChildrenCollapsible(false);
    sources_ = new SourceTree(workspace_panes_, catalogue_, *state_, *status_);
    workspace_panes_->addWidget(sources_);
    new ResizeWatch(workspace_panes_, [this] {
        layout_source_pane();
        fit_banner();
    });
    results_area_ = new ResultsArea(workspace_panes_, workspace_,
                                    ResultsContext{window_, catalogue_, platform_, *state_, *status_, *sources_,
                                                   *search_bar_, text_fonts_});
    workspace_panes_->addWidget(results_area_);
    workspace_panes_->setStretchFactor(0, 0);
    workspace_panes_->setStretchFactor(1, 4);
    column->addWidget(workspace_panes_, 1);
    column->addWidget(results_area_->summary());

    sync_ = new Sync(window_, catalogue_, platform_, *state_, *status_, *sources_);
    sync_->setParent(this);
    backups_ = new BackupCommands(window_, catalogue_, *session_, *state_, *status_);
    backups_->setParent(this);
    extension_filter_ = new ExtensionFilter(window_, catalogue_, *state_, *sources_);
    extension_filter_->setParent(this);
    collection_commands_ = new CollectionCommands(window_, catalogue_, platform_, *state_, *sources_, *status_, *sync_);
    collection_commands_->setParent(this);

    menus_ = new MainMenus(this, window_, menubar_, *state_);
    auto* tree_menus = new TreeMenus(window_, catalogue_, *state_, *sources_, results(), *collection_commands_, *sync_);
    tree_menus->setParent(this);
    frame->addWidget(workspace_, 1);
    status_->setParent(this);
    frame->addWidget(status_);

    results_area_->build_views();
    wire();

    // Ctrl+key anywhere inside the main window, and in no other window.
    qApp->installEventFilter(this);

    sources_->load_collections();
    if (start_home)
        show_home();
    else
        search_bar_->focus_entry();
}

}  // namespace ombrelis::ui
