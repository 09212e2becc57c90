// The widget layout of the main window: menu bar row, workspace (banner, search bar, sources
// and results panes, the results' summary) and the status area. The parts fill their own
// regions; this file fixes where each stands and makes the commands.
#include <QApplication>
#include <QHBoxLayout>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/app/app_frame.hpp"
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

void App::Frame::build(bool start_home) {
    auto* rows = new QVBoxLayout(&app);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(0);

    // The menu bar row keeps one height whatever the text size; the menus fill it.
    menubar = new QWidget(&app);
    menubar->setObjectName(QStringLiteral("menubar"));
    menubar->setFixedHeight(text_fonts.max_line("DefaultFont") + 16);
    auto* bar = new QHBoxLayout(menubar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addStretch(1);
    rows->addWidget(menubar);
    rows->addSpacing(7);

    workspace = new QWidget(&app);
    workspace->setObjectName(QStringLiteral("workspace"));
    auto* column = new QVBoxLayout(workspace);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Banner strip; its spacing travels with it, so a hidden banner leaves no gap.
    auto* banner_row = new QWidget(workspace);
    auto* banner_layout = new QVBoxLayout(banner_row);
    banner_layout->setContentsMargins(0, 0, 0, 7);
    banner = new Art(banner_row, {}, 1, 62, true);
    banner->setObjectName(QStringLiteral("banner"));
    banner->setFixedHeight(62);
    banner->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    banner_layout->addWidget(banner);
    column->addWidget(banner_row);

    search_bar = new SearchBar(workspace);
    column->addWidget(search_bar);
    column->addSpacing(8);

    // The status area is made with the workspace (the parts report into it) but placed last.
    status = new StatusArea(nullptr, text_fonts);
    workspace_panes = new QSplitter(Qt::Horizontal, workspace);
    workspace_panes->setChildrenCollapsible(false);
    sources = new SourceTree(workspace_panes, catalogue, *state, *status);
    workspace_panes->addWidget(sources);
    new ResizeWatch(workspace_panes, [this] {
        layout_source_pane();
        fit_banner();
    });
    results_area = new ResultsArea(workspace_panes, workspace,
                                    ResultsContext{window, catalogue, platform, *state, *status, *sources,
                                                   *search_bar, text_fonts});
    workspace_panes->addWidget(results_area);
    workspace_panes->setStretchFactor(0, 0);
    workspace_panes->setStretchFactor(1, 4);
    column->addWidget(workspace_panes, 1);
    column->addWidget(results_area->summary());

    sync = new Sync(window, catalogue, platform, *state, *status, *sources);
    sync->setParent(&app);
    backups = new BackupCommands(window, catalogue, *session, *state, *status);
    backups->setParent(&app);
    extension_filter = new ExtensionFilter(window, catalogue, *state, *sources);
    extension_filter->setParent(&app);
    collection_commands = new CollectionCommands(window, catalogue, platform, *state, *sources, *status, *sync);
    collection_commands->setParent(&app);

    menus = new MainMenus(&app, window, menubar, *state);
    auto* tree_menus = new TreeMenus(window, catalogue, *state, *sources, app.results(), *collection_commands, *sync);
    tree_menus->setParent(&app);
    rows->addWidget(workspace, 1);
    status->setParent(&app);
    rows->addWidget(status);

    results_area->build_views();
    wire();

    // Ctrl+key anywhere inside the main window, and in no other window.
    qApp->installEventFilter(&app);

    sources->load_collections();
    if (start_home)
        app.show_home();
    else
        search_bar->focus_entry();
}

}  // namespace ombrelis::ui
