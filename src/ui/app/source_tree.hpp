#pragma once
// The source tree and the scope: the left pane of the workspace, what its selection restricts
// the search to and the title above the results. Owns its label, tree and model and the scope
// of the selected node; reads the library from the window state and reports failures in the
// status area. Emits `reloading`, `title_changed` and `scope_changed`. Event thread only.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/store/collections.hpp"
#include "core/store/rows.hpp"
#include "core/store/scan.hpp"
#include "core/store/search.hpp"
#include "ui/localized.hpp"

class QAbstractItemView;
class QLabel;
class QTreeView;
class QWidget;

namespace ombrelis::ui {

class StatusArea;
class WindowState;
class SourceTreeModel;
struct SourceNode;

// The shelf of the selected node: "favorites", "new" or "modified", or a tag id.
using ombrelis::Shelf;

// The change shelves in order, with their messages.
struct ChangeShelf {
    const char* key;
    const char* message;
};
inline constexpr ChangeShelf CHANGE_SHELVES[] = {{"new", "nouveautes"}, {"modified", "modifies"}};

// A context menu asked for from the keyboard (Shift+F10, the Menu key) or the mouse.
struct ContextRequest {
    QWidget* widget = nullptr;
    QPoint point;         // in the widget's coordinates
    QPoint global_point;  // on the screen
    bool from_keyboard = false;
};
using ContextHandler = std::function<void(const ContextRequest&)>;

// Shift+F10 and the Menu key on a tree view open its context menu at its focused item (or its
// first selected item): 8 pixels from the left edge, at the item's vertical middle. Nothing
// happens without such an item. The key press is consumed.
void bind_context_keys(QAbstractItemView* view, ContextHandler handler);

// A tree view for the window's lists: scroll bars as needed, the given selection mode, uniform
// rows.
QTreeView* scroll_tree(QWidget* parent, int selection_mode);

class SourceTree final : public QWidget {
    Q_OBJECT
public:
    // The sources pane: the label "rayons_et_collections" above the tree of the current library.
    SourceTree(QWidget* parent, const Catalogue& catalogue, WindowState& state, StatusArea& status);

    // --- the tree's state, rebuilt with it ---
    const std::vector<CollectionRow>& collections() const { return collections_; }
    const std::map<std::int64_t, RootRow>& roots() const { return roots_; }
    // The scope of the selected node (set only by select_scope).
    const std::optional<FolderScope>& scope() const { return scope_; }
    const std::optional<Shelf>& shelf() const { return shelf_; }
    const std::optional<CollectionRow>& active_collection() const { return active_collection_; }
    // The title above the results, and the scope's part of the context line.
    const Text& scope_heading() const { return scope_heading_; }
    const Text& scope_status() const { return scope_status_; }
    SourceTreeModel& model() { return *model_; }

    // The tree's context menu (right button, Shift+F10, Menu key); set by the tree menus.
    void set_context_menu(ContextHandler handler) { context_menu_ = std::move(handler); }
    void show_context_menu(const ContextRequest& request);
    // The node at a point of the tree's viewport, or null.
    const SourceNode* node_at(const QPoint& point) const;
    // Selects the node as a click would, which applies its scope.
    void set_current(const QModelIndex& index);
    // Opens the node "shelves".
    void open_shelves();

    // Rebuilds the tree for the current library and selects a node: with `keep_scope` the
    // same folder or shelf as before when it still exists; the collection `selected` is opened.
    void load_collections(std::optional<std::int64_t> selected = std::nullopt, bool keep_scope = false);
    // The same, opening the active collection.
    void load_roots(bool keep_scope);
    // Refreshes the tag shelves in place.
    void load_shelves();
    // After a classification write: refreshes the tag shelves; when the shown tag shelf is gone,
    // selects the whole library (which searches again) and answers true.
    bool refresh_shelves();
    // Applies the selected node: scope and title, then `scope_changed`.
    void select_scope();
    void show_scope_title(const std::optional<Text>& label);
    bool has_roots(std::int64_t collection) const;
    static std::string shelf_node(const Shelf& shelf);

    // --- search parameters of the scope ---
    std::optional<std::int64_t> collection_id() const;
    std::optional<std::string> filter_library() const;
    std::optional<Shelf> personal_shelf() const;
    std::optional<std::set<FileLocation>> change_locations() const;

    // Sizes the pane for its label at the text size in force; returns its minimum width.
    int fit_to_text();

    // The node selected in the tree, or null.
    const SourceNode* selected_node() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // The tree is about to be rebuilt for the current library.
    void reloading();
    // The title of the scope changed.
    void title_changed(const Text& heading);
    // The selected node changed the scope: the filter and the results follow.
    void scope_changed();

private:
    void select(const QModelIndex& index);
    void fit_tree_column();

    const Catalogue& catalogue_;
    WindowState& state_;
    StatusArea& status_;
    std::vector<CollectionRow> collections_;
    std::map<std::int64_t, RootRow> roots_;
    std::optional<FolderScope> scope_;
    std::optional<Shelf> shelf_;
    std::optional<CollectionRow> active_collection_;
    Text scope_heading_;
    Text scope_status_;
    QLabel* sources_label_ = nullptr;
    QTreeView* tree_ = nullptr;
    SourceTreeModel* model_ = nullptr;
    ContextHandler context_menu_;
    int column_minimum_ = 167;
};

}  // namespace ombrelis::ui
