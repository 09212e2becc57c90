#pragma once
// The item model of the source tree: the whole library, the favourites, the shelves folder with
// the two change shelves and the tags, then the collections with their source folders and the
// folders below them. Folder levels are read from the catalogue one at a time, when a view first
// opens a node (canFetchMore / fetchMore). Texts are Messages rendered at display time, so a
// language change repaints the tree in place. Event thread only.
#include <QAbstractItemModel>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/roots.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {

enum class NodeKind { all, favorites, shelves, change_shelf, tag, collection, root, folder };

struct SourceNode {
    NodeKind kind = NodeKind::all;
    // The node's item id: "all", "favorites", "shelves", "new", "modified", "tag-<id>",
    // "collection-<id>", "root-<id>"; folders get "folder-<root id>-<relative>".
    std::string id;
    Text text;
    // Collection id, tag id or root id, by kind.
    std::int64_t number = 0;
    // Source folders and folders: the root, and the folder relative to it (empty for the root).
    std::int64_t root_id = 0;
    std::string relative;
    // Drawn in teal (the change shelves).
    bool automatic = false;
    // Source folders and folders: whether their level of subfolders has been read.
    bool loaded = false;
    SourceNode* parent = nullptr;
    std::vector<std::unique_ptr<SourceNode>> children;

    bool is_folder() const { return kind == NodeKind::root || kind == NodeKind::folder; }
};

class SourceTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    // Reads the subfolders of a folder of a root (the catalogue's `directories`).
    using DirectoryReader = std::function<std::vector<DirectoryRow>(std::int64_t root_id, const std::string& parent)>;

    SourceTreeModel(QObject* parent, DirectoryReader directories);

    // Replaces every node.
    void reset(std::vector<std::unique_ptr<SourceNode>> top);
    // The node of an index (null for the invisible root or an invalid index).
    const SourceNode* node(const QModelIndex& index) const;
    QModelIndex index_of(const SourceNode* node) const;
    // The index of the node with that item id among the loaded nodes, or an invalid index.
    QModelIndex find(const std::string& id) const;
    // Reads the folder level of a source folder or folder node if it has not been read.
    void load_children(const QModelIndex& index);
    // Puts the tag shelves in place under "shelves": removes those no longer listed, renames and
    // moves the others to their position, inserts the new ones. Surviving rows keep their
    // persistent indexes (and so the view's selection and focus).
    void set_tags(const std::vector<std::pair<std::int64_t, std::string>>& tags);
    // Every text rendered again (after a language change).
    void retranslate();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The text of a folder node: its name, and the "error" state's label when it is in error.
    static Text folder_text(const DirectoryRow& folder);

private:
    SourceNode* mutable_node(const QModelIndex& index) const;
    const SourceNode* find(const SourceNode& from, const std::string& id) const;

    DirectoryReader directories_;
    SourceNode root_;
};

}  // namespace ombrelis::ui
