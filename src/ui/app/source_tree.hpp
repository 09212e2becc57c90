#pragma once
// The source tree and the scope: the left pane of the workspace, what its selection restricts
// the search to, the title above the results and the context line of the status area.
// Event thread only.
#include <QObject>
#include <QPoint>
#include <QPointer>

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

class App;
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

class SourceTree final : public QObject {
    Q_OBJECT
public:
    explicit SourceTree(App& app);

    // The sources pane: the label "rayons_et_collections" above the tree.
    QWidget* build(QWidget* parent);

    // --- state, rebuilt with the tree ---
    std::vector<CollectionRow> collections;
    std::map<std::int64_t, RootRow> roots;
    // The scope of the selected node (set only by select_scope).
    std::optional<FolderScope> scope;
    std::optional<Shelf> shelf;
    std::optional<CollectionRow> active_collection;
    Text scope_heading;
    Text scope_status;

    QLabel* sources_label = nullptr;
    QTreeView* tree = nullptr;
    SourceTreeModel* model = nullptr;
    // The tree's context menu (right button, Shift+F10, Menu key); set by the tree menus.
    ContextHandler context_menu;

    // Rebuilds the tree for the current library and selects a node: with `keep_scope` the
    // same folder or shelf as before when it still exists; the collection `selected` is opened.
    void load_collections(std::optional<std::int64_t> selected = std::nullopt, bool keep_scope = false);
    // The same, opening the active collection.
    void load_roots(bool keep_scope);
    // Refreshes the tag shelves in place.
    void load_shelves();
    // Applies the selected node: scope, title, extension filter, first page of results.
    void select_scope();
    void show_scope_title(const std::optional<Text>& label);
    // The context line; `more`: a next page exists.
    void update_context_status(bool more);
    bool has_roots(std::int64_t collection) const;
    static std::string shelf_node(const Shelf& shelf);

    // --- search parameters of the scope ---
    std::optional<std::int64_t> collection_id() const;
    std::optional<std::string> filter_library() const;
    std::optional<Shelf> personal_shelf() const;
    std::optional<std::set<FileLocation>> change_locations() const;

    // Resize handlers, also run after a change of language or text size.
    void layout_source_pane();

    // The node selected in the tree, or null.
    const SourceNode* selected_node() const;

private:
    void select(const QModelIndex& index);
    void fit_tree_column();
    App& app_;
    int column_minimum_ = 167;
};

}  // namespace ombrelis::ui
