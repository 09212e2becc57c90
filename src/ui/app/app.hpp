#pragma once
// The main window frame: it builds the menu bar row, the workspace (banner, search bar, source
// tree, results area) and the status area, makes the commands, and wires the parts' signals to
// one another. Each part owns its widgets and state and is reached through its own interface;
// what several parts must know lives in the WindowState. App itself keeps the home screen, the
// banner, the text size and language, closing, and the duplicate window. Event thread only:
// worker threads report through queues that the parts' timers poll.
#include <QFrame>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QKeyEvent;
class QSplitter;

namespace ombrelis {
class Catalogue;
class CatalogueSession;
class Platform;
}  // namespace ombrelis

namespace ombrelis::ui {

class Art;
class BackupCommands;
class CollectionCommands;
class DuplicateWindow;
class ExtensionFilter;
class Home;
class MainMenus;
class Results;
class ResultsArea;
class RowMenus;
class SearchBar;
class SourceTree;
class StatusArea;
class Sync;
class TextFonts;
class ViewModes;
class WindowState;

class App final : public QFrame {
    Q_OBJECT
public:
    // Builds the main window inside `window`, reaching files through `platform` (the system's when
    // none). Without a session, App takes one on the catalogue's file and releases it when
    // destroyed. Throws what reading the preferences or taking the session throws.
    App(QWidget* window, const Catalogue& catalogue, CatalogueSession* session = nullptr, bool start_home = false,
        const Platform* platform = nullptr);
    ~App() override;

    // The parts, for the start-up and the tests.
    WindowState& state() const { return *state_; }
    StatusArea& status() const { return *status_; }
    SourceTree& sources() const { return *sources_; }
    Results& results() const;
    ViewModes& view_modes() const;
    RowMenus& row_menus() const;
    MainMenus& menus() const { return *menus_; }
    Sync& sync() const { return *sync_; }
    BackupCommands& backups() const { return *backups_; }
    ExtensionFilter& extension_filter() const { return *extension_filter_; }
    CollectionCommands& collection_commands() const { return *collection_commands_; }
    TextFonts& text_fonts() const { return text_fonts_; }
    // The duplicate window while it is open.
    DuplicateWindow* duplicate_window() const;

    bool busy() const;
    // Switches to the language the state holds (set by the language menu).
    void change_language();
    void apply_language(const std::string& code);
    void change_text_size(int step);
    void apply_text_offset(int offset);
    void show_home();
    void show_workspace();
    void enter_library(const std::optional<std::string>& key = std::nullopt);
    // Opens the duplicate window over the view shown (nothing while busy); the window is busy
    // until it has gone.
    void open_duplicates();
    // The close button and "quitter".
    void close();
    // Tears the frame down (also run by the destructor).
    void destroy();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build(bool start_home);
    void wire();
    bool text_shortcut(QKeyEvent* event);
    void text_changed();
    void layout_source_pane();
    void show_banner();
    void fit_banner();
    void update_context();
    void reload_restored_catalogue(const std::filesystem::path& safety_copy);

    QWidget* window_;
    const Catalogue& catalogue_;
    const Platform& platform_;
    TextFonts& text_fonts_;
    CatalogueSession* session_ = nullptr;
    std::unique_ptr<CatalogueSession> own_session_;
    WindowState* state_ = nullptr;
    QWidget* menubar_ = nullptr;
    QWidget* workspace_ = nullptr;
    Art* banner_ = nullptr;
    QSplitter* workspace_panes_ = nullptr;
    Home* home_ = nullptr;
    SearchBar* search_bar_ = nullptr;
    SourceTree* sources_ = nullptr;
    ResultsArea* results_area_ = nullptr;
    StatusArea* status_ = nullptr;
    MainMenus* menus_ = nullptr;
    Sync* sync_ = nullptr;
    BackupCommands* backups_ = nullptr;
    ExtensionFilter* extension_filter_ = nullptr;
    CollectionCommands* collection_commands_ = nullptr;
    QPointer<DuplicateWindow> duplicate_window_;
    bool closing_ = false;
    bool destroyed_ = false;
};

}  // namespace ombrelis::ui
