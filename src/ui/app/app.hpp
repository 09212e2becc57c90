#pragma once
// The main window frame: it builds the menu bar row, the workspace (banner, search bar, source
// tree, results area) and the status area, makes the commands, and wires the parts' signals to
// one another. Each part owns its widgets and state and is reached through its own interface;
// what several parts must know lives in the WindowState. App itself keeps the home screen, the
// banner, the text size and language, closing, and the duplicate window. Event thread only:
// worker threads report through queues that the parts' timers poll.
#include <QFrame>

#include <memory>
#include <optional>
#include <string>

namespace ombrelis {
class Catalogue;
class CatalogueSession;
class Platform;
}  // namespace ombrelis

namespace ombrelis::ui {

class BackupCommands;
class CollectionCommands;
class DuplicateWindow;
class ExtensionFilter;
class MainMenus;
class Results;
class RowMenus;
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

    // The parts, for the start-up and the tests; the duplicate window only while it is open.
    WindowState& state() const;
    StatusArea& status() const;
    SourceTree& sources() const;
    Results& results() const;
    ViewModes& view_modes() const;
    RowMenus& row_menus() const;
    MainMenus& menus() const;
    Sync& sync() const;
    BackupCommands& backups() const;
    ExtensionFilter& extension_filter() const;
    CollectionCommands& collection_commands() const;
    TextFonts& text_fonts() const;
    DuplicateWindow* duplicate_window() const;

    bool busy() const;
    // Switches to the language the state holds (set by the language menu), or to `code`.
    void change_language();
    void apply_language(const std::string& code);
    void change_text_size(int step);
    void apply_text_offset(int offset);
    void show_home();
    void enter_library(const std::optional<std::string>& key = std::nullopt);
    // Opens the duplicate window over the view shown (nothing while busy); the window is busy
    // until it has gone.
    void open_duplicates();
    // The close button and "quitter".
    void close();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Frame;
    std::unique_ptr<Frame> frame_;
};

}  // namespace ombrelis::ui
