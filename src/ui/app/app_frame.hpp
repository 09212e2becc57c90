#pragma once
// What the main window frame holds behind App's interface: the parts it built, its own widgets
// (menu bar row, workspace, banner, home screen) and the steps of building, wiring and closing.
// Private to App's own sources. Event thread only.
#include <QPointer>

#include <filesystem>
#include <memory>

#include "core/sessions.hpp"
#include "ui/app/app.hpp"

class QKeyEvent;
class QSplitter;
class QWidget;

namespace ombrelis::ui {

class Art;
class Home;
class ResultsArea;
class SearchBar;

struct App::Frame {
    Frame(App& app, QWidget* window, const Catalogue& catalogue, const Platform& platform, TextFonts& text_fonts)
        : app(app), window(window), catalogue(catalogue), platform(platform), text_fonts(text_fonts) {}

    void build(bool start_home);
    void wire();
    bool text_shortcut(QKeyEvent* event);
    void text_changed();
    void layout_source_pane();
    void show_banner();
    void fit_banner();
    void update_context();
    void show_workspace();
    void reload_restored_catalogue(const std::filesystem::path& safety_copy);
    // Tears the frame down, once: a running duplicate check stops, an own session is released.
    void destroy();

    App& app;
    QWidget* window;
    const Catalogue& catalogue;
    const Platform& platform;
    TextFonts& text_fonts;
    CatalogueSession* session = nullptr;
    std::unique_ptr<CatalogueSession> own_session;
    WindowState* state = nullptr;
    QWidget* menubar = nullptr;
    QWidget* workspace = nullptr;
    Art* banner = nullptr;
    QSplitter* workspace_panes = nullptr;
    Home* home = nullptr;
    SearchBar* search_bar = nullptr;
    SourceTree* sources = nullptr;
    ResultsArea* results_area = nullptr;
    StatusArea* status = nullptr;
    MainMenus* menus = nullptr;
    Sync* sync = nullptr;
    BackupCommands* backups = nullptr;
    ExtensionFilter* extension_filter = nullptr;
    CollectionCommands* collection_commands = nullptr;
    QPointer<DuplicateWindow> duplicate_window;
    bool closing = false;
    bool destroyed = false;
};

}  // namespace ombrelis::ui
