#pragma once
// The main window frame. App owns all the state of the main window; the operations of the
// source tree, results, menus, synchronisation and the other commands are members of App told
// in their own files beside this one. Event thread only: worker threads report through queues
// that timers of App poll.
#include <QFrame>
#include <QPointer>
#include <QString>

#include <any>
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

class QGridLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTimer;
class QTreeWidgetItem;
class QVBoxLayout;

namespace ombrelis::ui {

class Art;
class Home;
class TextFonts;
class TextVar;
class Treeview;
template <typename Base>
class TextOptions;

// The result table's columns in display order, with their heading messages; "path" follows,
// kept but not displayed.
struct ColumnHeading {
    const char* column;
    const char* heading;
};
inline constexpr ColumnHeading RESULT_HEADINGS[] = {
    {"name", "nom"},          {"collections", "collections"}, {"extension", "extension"},
    {"size", "taille"},       {"modified", "modification"},   {"detected", "premiere_detection"},
    {"state", "etat"},
};

class App final : public QFrame {
    Q_OBJECT
public:
    // Builds the main window inside `window`. Without a session, App takes one on the
    // catalogue's file and releases it when destroyed. Throws what reading the preferences or
    // taking the session throws.
    App(QWidget* window, const Catalogue& catalogue, CatalogueSession* session = nullptr, bool start_home = false);
    ~App() override;

    // --- state (the Part that uses each field is the file that fills it) ---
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
    std::vector<CollectionRow> collections;
    std::map<QTreeWidgetItem*, CollectionRow> collection_items;
    std::optional<CollectionRow> active_collection;
    QPointer<QWidget> context_menu;
    QPointer<QWidget> file_menu;
    QPointer<QWidget> duplicate_window;
    // The current library; bound to the library menu.
    std::string library;
    std::map<std::int64_t, RootRow> roots;
    std::map<QTreeWidgetItem*, std::pair<std::int64_t, std::string>> nodes;
    // Table item -> its result row, and member rows of works (row types of the search).
    std::map<QTreeWidgetItem*, std::any> rows;
    std::map<QTreeWidgetItem*, std::any> child_rows;
    bool grouped_books = false;
    std::optional<std::pair<std::any, std::string>> expanded_format;
    // "favorites", "new", "modified", a tag id, or none.
    std::optional<std::variant<std::string, std::int64_t>> shelf;
    std::map<QTreeWidgetItem*, std::any> shelf_items;
    std::optional<std::string> change_library;
    std::map<std::string, std::set<std::pair<std::string, std::string>>> sync_changes;
    QTreeWidgetItem* selection_anchor = nullptr;
    std::optional<std::string> result_library;
    std::shared_ptr<void> events;
    bool scanning = false;
    QPointer<QTimer> scan_poll;
    QPointer<QWidget> scan_window;
    std::optional<std::map<std::string, int>> resize_start;
    std::map<std::string, int> pending_widths;
    std::vector<std::variant<Message, std::string>> errors;
    std::pair<std::string, bool> sort{"nom", false};
    int page = 0;
    QPointer<QTimer> pending_search;
    std::optional<std::set<std::string>> selected_extensions;
    std::optional<std::pair<std::int64_t, std::string>> scope;
    std::string view_mode = "list";
    bool details_visible = false;
    bool detail_layout_pending = false;

    // --- widgets (made by build) ---
    QVBoxLayout* frame_layout = nullptr;
    QWidget* menubar = nullptr;
    QWidget* workspace = nullptr;
    Art* banner = nullptr;
    QWidget* search_bar = nullptr;
    QLineEdit* search_entry = nullptr;
    QLabel* format_indicator = nullptr;
    QSplitter* workspace_panes = nullptr;
    QLabel* sources_label = nullptr;
    Treeview* tree = nullptr;
    QWidget* results_pane = nullptr;
    QWidget* result_header = nullptr;
    QLabel* scope_label = nullptr;
    QWidget* navigation = nullptr;
    QPushButton* previous = nullptr;
    QLabel* page_label = nullptr;
    QPushButton* next = nullptr;
    QWidget* mosaic = nullptr;
    QWidget* mosaic_files = nullptr;
    QSplitter* result_panes = nullptr;
    Treeview* table = nullptr;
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
    // Reads the collections of the current library and shows its banner.
    void load_collections();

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
    void build_workspace();
    void build_status_area();
    void wrap_status();
    void show_banner();

    std::unique_ptr<CatalogueSession> own_session_;
    bool closing_ = false;
    bool destroyed_ = false;
};

}  // namespace ombrelis::ui
