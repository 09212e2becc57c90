#pragma once
// The row menu of a result: one menu for the results table, the mosaic's tiles, the title of the
// details pane and the file lists of a work. It offers the file actions (copy the full path, show
// the file in the system's file manager), the tags and favourites of the selected files and, in
// the books library, the works commands; those write through write_classification, and joins
// go through the store's preview and the user's confirmation. Part of the results area; owns the
// menu last posted. Event thread only.
#include <QModelIndex>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/store/search.hpp"

class QAbstractItemView;
class QTreeView;
class QWidget;

namespace ombrelis::ui {

// The file manager by its name on each system: the Windows Explorer, the desktop's own elsewhere
// (the entry of the row menu, and the title of its error window).
#ifdef _WIN32
inline constexpr const char* SHOW_IN_FILE_MANAGER = "afficher_dans_lexplorateur";
inline constexpr const char* FILE_MANAGER = "explorateur_windows";
#else
inline constexpr const char* SHOW_IN_FILE_MANAGER = "afficher_dans_le_gestionnaire_de_fichiers";
inline constexpr const char* FILE_MANAGER = "gestionnaire_de_fichiers";
#endif

class ResultsArea;
class WindowState;
struct ResultsContext;
class NightMenu;
struct ContextRequest;

// Where a row menu was opened from.
struct RowMenuPlace {
    // The row's item in the main results model (invalid when none).
    QModelIndex item;
    // Opened from the results (table, tile, details title) or from a work's file list.
    bool results = false;
    bool member = false;
};

class RowMenus final : public QObject {
    Q_OBJECT
public:
    // The row of a table's item, or null for an item that stands for no result.
    using RowLookup = std::function<const ResultRow*(const QModelIndex&)>;

    // Takes over the results table's context requests (right button, Shift+F10, the Menu key).
    explicit RowMenus(ResultsArea& area);

    // The menu last posted, while it exists.
    QWidget* menu() const { return menu_; }

    // Opens the active result's menu on a right click on the widget (the details pane's title).
    void hook_detail_title(QWidget* title);

    // The handlers of each place.
    void show_file_menu(const ContextRequest& request);
    void show_tile_menu(const QModelIndex& item, const ContextRequest& request);
    void show_detail_menu(const ContextRequest& request);
    void show_member_menu(QTreeView* table, const ResultRow& row, const ContextRequest& request);

    // Opens the menu of the table's item under the request's point, if that item is a result;
    // only the main results table gives an actionable menu. Returns the menu now posted, or
    // `previous` when none was.
    QWidget* post_file_menu(QAbstractItemView* table, const RowLookup& row_of, QWidget* previous,
                            const ContextRequest& request);
    // Destroys `previous` and posts the menu of the row; returns it, or `previous` when there is
    // no row or nothing to offer.
    QWidget* post_row_menu(QWidget* widget, const ResultRow* row, QWidget* previous, const ContextRequest& request,
                           const RowMenuPlace& place);

    // Whether a menu opened there may change the catalogue.
    bool actionable(const RowMenuPlace& place) const;
    // The rows the classification and join entries act on: every selected row of the results
    // (members of collapsed works left out) when the item is selected, else the row alone.
    std::vector<ResultRow> menu_targets(const ResultRow& row, const QModelIndex& item) const;
    // Appends the tag and favourite entries of the targets' files. False when their
    // classification could not be read (the failure has been shown).
    bool add_classification_menu(NightMenu* menu, const std::vector<ResultRow>& targets);
    void add_work_menu(NightMenu* menu, const ResultRow& row);

    // The commands.
    void edit_work_tags(const ResultRow& row);
    void propose_work(const ResultRow& row);
    void pick_work(const ResultRow& row);
    void combine_work(const ResultRow& row, const std::vector<ResultRow>& candidates,
                      std::optional<std::int64_t> target = std::nullopt);
    void copy_path(const ResultRow& row);
    void show_in_explorer(const ResultRow& row, QWidget* parent = nullptr);

private:
    // Writes a classification and refreshes the shelves and the results.
    bool write(const std::function<void()>& action);

    ResultsArea& area_;
    const ResultsContext& context_;
    WindowState& state_;
    QPointer<QWidget> menu_;
};

}  // namespace ombrelis::ui
