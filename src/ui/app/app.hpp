#pragma once
// The main window frame. App owns all the state of the main window; the operations of the
// source tree, results, menus, synchronisation and the other commands are members of App told
// in their own files beside this one. Event thread only: worker threads report through queues
// that timers of App poll.
#include <QFrame>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/messages.hpp"
#include "core/sessions.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/collections.hpp"
#include "core/store/rows.hpp"
#include "core/windows/platform.hpp"

class QGridLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTimer;
class QTreeView;
class QVBoxLayout;

namespace ombrelis::ui {

class Art;
class Home;
class MainMenus;
class TextFonts;
class TextVar;
class Treeview;
class SourceTree;
class Results;
class Sync;
class BackupCommands;
class ExtensionFilter;
class RowMenus;
class ViewModes;
template <typename Base>
class TextOptions;

class App final : public QFrame {
    Q_OBJECT
public:
    // Builds the main window inside `window`. Without a session, App takes one on the
    // catalogue's file and releases it when destroyed. Throws what reading the preferences or
    // taking the session throws.
    App(QWidget* window, const Catalogue& catalogue, CatalogueSession* session = nullptr, bool start_home = false);
    ~App() override;

    // --- state of the window as a whole; each part of the window keeps its own ---
    QWidget* window;
    const Catalogue& catalogue;
    TextFonts& text_fonts;
    int text_offset = 0;
    // The interface language as chosen in the language menu ("fr", "en", "es").
    std::string language;
    CatalogueSession* session = nullptr;
    bool owns_session = false;
    bool archive_running = false;
    bool at_home = false;
    Home* home = nullptr;
    QPointer<QWidget> context_menu;
    QPointer<QWidget> file_menu;
    QPointer<QWidget> duplicate_window;
    // The current library; bound to the library menu.
    std::string library;
    bool grouped_books = false;
    bool scanning = false;
    // The extension filter in force for the scope: a set of extensions, or none for all.
    std::optional<std::set<std::string>> selected_extensions;
    std::string view_mode = "list";
    bool details_visible = false;
    bool detail_layout_pending = false;
    // The volumes the scans reach source folders through (the system's; tests give scripted ones).
    const Platform* platform;

    // --- parts of the window ---
    SourceTree* sources = nullptr;
    Results* results = nullptr;
    Sync* sync = nullptr;
    BackupCommands* backups = nullptr;
    ExtensionFilter* extension_filter = nullptr;
    // The row menus of the results (made with the menus).
    RowMenus* row_menus = nullptr;
    // List or mosaic, the details pane, the one selection of both views (view_modes.cpp).
    ViewModes* view_modes = nullptr;

    // --- widgets (made by build) ---
    QVBoxLayout* frame_layout = nullptr;
    QWidget* menubar = nullptr;
    // The six menus and the bar (menus.cpp).
    MainMenus* menus = nullptr;
    QWidget* workspace = nullptr;
    Art* banner = nullptr;
    QWidget* search_bar = nullptr;
    QLineEdit* search_entry = nullptr;
    QLabel* format_indicator = nullptr;
    QSplitter* workspace_panes = nullptr;
    QLabel* sources_label = nullptr;
    QTreeView* tree = nullptr;
    QWidget* results_pane = nullptr;
    QWidget* result_header = nullptr;
    TextOptions<QLabel>* scope_label = nullptr;
    QWidget* navigation = nullptr;
    QPushButton* previous = nullptr;
    TextOptions<QLabel>* page_label = nullptr;
    QPushButton* next = nullptr;
    QWidget* mosaic = nullptr;
    QWidget* mosaic_files = nullptr;
    QSplitter* result_panes = nullptr;
    QTreeView* table = nullptr;
    QWidget* detail_pane = nullptr;
    QWidget* detail_files = nullptr;
    QWidget* list_details = nullptr;
    TextVar* details = nullptr;
    QLabel* details_label = nullptr;
    QLineEdit* full_path = nullptr;
    QWidget* status_area = nullptr;
    TextVar* context_status = nullptr;
    QLabel* context_label = nullptr;
    TextVar* status = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* error_button = nullptr;
    // Column identifier -> heading message, in column order.
    std::vector<std::pair<std::string, Message>> headings;
    // The Ctrl+key handler on the toplevel window; removed by destroy.
    QObject* text_binding = nullptr;

    // --- operations of the shell ---
    // True while a backup or restore task, a scan or the duplicate window runs.
    bool busy() const;
    // Switches to the language held in `language` (set by the language menu).
    void change_language();
    void apply_language(const std::string& code);
    // Handles a Ctrl+key press; true when the press was consumed.
    bool text_shortcut(QKeyEvent* event);
    void change_text_size(int step);
    void apply_text_offset(int offset);
    void show_home();
    void show_workspace();
    void enter_library(const std::optional<std::string>& key = std::nullopt);
    // The close button and "quitter".
    void close();
    // Tears the frame down (also run by the destructor).
    void destroy();
    // Brings the enabled state of commands up to date with the window's state.
    void update_controls();
    // The window's commands, for the menus: each forwards to the part that owns it.
    void load_collections(std::optional<std::int64_t> selected = std::nullopt, bool keep_scope = false);
    void load_roots(bool keep_scope = true);
    void select_scope();
    void refresh_results(bool reset = true);
    void move_page(int direction);
    void set_sort(const std::string& heading, bool descending);
    void synchronize(std::int64_t collection);
    void start_scan(std::int64_t collection, std::optional<std::int64_t> root_id = std::nullopt);
    void show_errors();
    void flush_column_widths();
    void save_catalogue();
    void restore_catalogue();
    void edit_extensions();
    void reset_extensions();
    // Opens the duplicate window over the view shown (nothing while busy); it makes the window
    // busy until it tells duplicates_closed that it has gone.
    void open_duplicates();
    void duplicates_closed();
    // Shows the banner of the current library (none for the unclassified one).
    void show_banner();
    // The banner is decoration: on a window too short to keep one full row of tiles under the
    // results header, the strip gives its height to the results.
    void fit_banner();
    // Puts the page navigation beside the title, or under it when the header is too narrow.
    void layout_results_header();

Q_SIGNALS:
    // After a language or text-size change, once the fonts and texts are in force: views whose
    // layout depends on text width re-lay themselves.
    void text_changed();
    // update_controls ran: menus re-evaluate their entries.
    void controls_changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void build_menus();
    void build_workspace();
    void build_status_area();
    void wrap_status();
    void name_controls();

    std::unique_ptr<CatalogueSession> own_session_;
    bool closing_ = false;
    bool destroyed_ = false;
};

}  // namespace ombrelis::ui
