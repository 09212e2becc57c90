/*
 * Backs a single-column Qt tree of SourceNode objects, each owned by its parent's `children` under
 * the invisible `root_`. Every QModelIndex carries its node as the internal pointer, so index(),
 * parent() and index_of() turn pointers into rows by scanning the parent's child list. Folder
 * levels are read lazily: hasChildren shows an expander for unread folder nodes, and fetchMore
 * hands the node to load_children, which calls the DirectoryReader and appends one child per row.
 * reset replaces the whole tree, while set_tags edits only the tag rows under "shelves" with
 * row-level signals, so surviving indexes stay valid.
 */
#include "ui/app/source_tree_model.hpp"

#include <QBrush>

#include <algorithm>

#include "core/store/catalogue.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

SourceTreeModel::SourceTreeModel(QObject* parent, DirectoryReader directories)
    : QAbstractItemModel(parent), directories_(std::move(directories)) {}

void SourceTreeModel::reset(std::vector<std::unique_ptr<SourceNode>> top) {
    // Each new top-level node gets `root_` as its parent. index_of and parent() rely on that
    // back-pointer, and on `root_` having no parent, to stop at the top level.
    beginResetModel();
    root_.children = std::move(top);
    for (auto& child : root_.children) child->parent = &root_;
    endResetModel();
}

// The pointer was stored by createIndex in index() or index_of(). An invalid index stands for the
// invisible root and yields null here, not `&root_`, so callers substitute `root_` themselves.
SourceNode* SourceTreeModel::mutable_node(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    return static_cast<SourceNode*>(index.internalPointer());
}

const SourceNode* SourceTreeModel::node(const QModelIndex& index) const { return mutable_node(index); }

QModelIndex SourceTreeModel::index_of(const SourceNode* node) const {
    // `root_` and parentless nodes map to the invalid index, which Qt reads as the top. Otherwise
    // the node's row is found by a linear scan of its siblings.
    if (!node || node == &root_ || !node->parent) return {};
    const auto& siblings = node->parent->children;
    for (std::size_t row = 0; row < siblings.size(); ++row)
        if (siblings[row].get() == node) return createIndex(int(row), 0, const_cast<SourceNode*>(node));
    return {};
}

// Depth-first, pre-order search of the nodes read so far. `from` itself is never compared, and the
// first match wins, so a duplicate id resolves to the earliest one in that order.
const SourceNode* SourceTreeModel::find(const SourceNode& from, const std::string& id) const {
    for (const auto& child : from.children) {
        if (child->id == id) return child.get();
        if (const SourceNode* found = find(*child, id)) return found;
    }
    return nullptr;
}

QModelIndex SourceTreeModel::find(const std::string& id) const { return index_of(find(root_, id)); }

QModelIndex SourceTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const SourceNode* holder = parent.isValid() ? node(parent) : &root_;
    // Out-of-range rows and any column other than 0 give an invalid index instead of touching the
    // vector.
    if (column != 0 || row < 0 || row >= int(holder->children.size())) return {};
    return createIndex(row, 0, holder->children[std::size_t(row)].get());
}

QModelIndex SourceTreeModel::parent(const QModelIndex& child) const {
    const SourceNode* n = node(child);
    // The invisible root has no parent to report, so a null node gives the invalid index.
    return n ? index_of(n->parent) : QModelIndex();
}

int SourceTreeModel::rowCount(const QModelIndex& parent) const {
    // Per Qt's tree convention, only column 0 carries children.
    if (parent.column() > 0) return 0;
    const SourceNode* holder = parent.isValid() ? node(parent) : &root_;
    return int(holder->children.size());
}

int SourceTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SourceTreeModel::data(const QModelIndex& index, int role) const {
    const SourceNode* n = node(index);
    if (!n) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The Text is stored unrendered and translated on every call, which is why retranslate
        // only has to ask for a repaint.
        return ui::tr(nullptr, n->text);
    case Qt::ToolTipRole:
        // Long paths do not fit the pane: the whole text is one hover away.
        return n->is_folder() ? ui::tr(nullptr, n->text) : QVariant();
    case Qt::ForegroundRole:
        // Only nodes flagged `automatic` get a colour; every other node keeps the view's default.
        if (n->automatic) return QBrush(TEAL.color());
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags SourceTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Every valid node is selectable, but none is editable, draggable or checkable.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool SourceTreeModel::hasChildren(const QModelIndex& parent) const {
    const SourceNode* n = parent.isValid() ? node(parent) : &root_;
    if (!n) return false;
    // A level not read yet shows an expander.
    if (n->is_folder() && !n->loaded) return true;
    return !n->children.empty();
}

bool SourceTreeModel::canFetchMore(const QModelIndex& parent) const {
    const SourceNode* n = node(parent);
    // Because a failed read resets `loaded` to false, this stays true and the view may fetch again
    // later.
    return n && n->is_folder() && !n->loaded;
}

void SourceTreeModel::fetchMore(const QModelIndex& parent) { load_children(parent); }

Text SourceTreeModel::folder_text(const DirectoryRow& folder) {
    // Only the state "error" changes the text: a folder named "Photos" in error shows "Photos · "
    // followed by the error label, and any other state shows the bare name.
    if (folder.state == "error") return join(" · ", {Value(folder.name), Value(state_label("error"))});
    return folder.name;
}

void SourceTreeModel::load_children(const QModelIndex& index) {
    SourceNode* n = mutable_node(index);
    // The guard lets fetchMore and direct calls both be repeated harmlessly: only an unread folder
    // node is read, and it is marked read before the reader runs.
    if (!n || !n->is_folder() || n->loaded) return;
    n->loaded = true;
    std::vector<DirectoryRow> folders;
    try {
        folders = directories_(n->root_id, n->relative);
    } catch (const std::exception&) {
        // The catalogue could not be read: the level stays unread and is tried again next time.
        n->loaded = false;
        return;
    }
    if (!folders.empty()) {
        // The new rows are announced as 0 to size−1 because an unread node has no children yet;
        // for example, three subfolders become rows 0, 1 and 2.
        beginInsertRows(index, 0, int(folders.size()) - 1);
        for (const DirectoryRow& folder : folders) {
            auto child = std::make_unique<SourceNode>();
            child->kind = NodeKind::folder;
            // The id joins the root id and the relative path: root 4 and "a/b" give
            // "folder-4-a/b", which is unique within a root.
            child->id = "folder-" + std::to_string(n->root_id) + "-" + folder.relative;
            child->text = folder_text(folder);
            child->root_id = n->root_id;
            child->relative = folder.relative;
            // As the header states, `number` holds the root id for folder nodes, and it is copied
            // from the parent.
            child->number = n->root_id;
            child->parent = n;
            n->children.push_back(std::move(child));
        }
        endInsertRows();
    } else {
        // No subfolder: the expander goes away (views read hasChildren again on a layout change).
        Q_EMIT layoutAboutToBeChanged();
        Q_EMIT layoutChanged();
    }
}

void SourceTreeModel::set_tags(const std::vector<std::pair<std::int64_t, std::string>>& tags) {
    QModelIndex shelves = find("shelves");
    SourceNode* holder = mutable_node(shelves);
    if (!holder) return;
    // Non-tag children, such as the change shelves, are always kept. A tag survives only while its
    // `number` appears among the ids in `tags`.
    auto is_current = [&tags](const SourceNode& n) {
        if (n.kind != NodeKind::tag) return true;
        return std::any_of(tags.begin(), tags.end(), [&n](const auto& t) { return t.first == n.number; });
    };
    // The loop walks from the last row to the first, so erasing a row does not shift the rows
    // still to be visited.
    for (int row = int(holder->children.size()) - 1; row >= 0; --row) {
        if (is_current(*holder->children[std::size_t(row)])) continue;
        beginRemoveRows(shelves, row, row);
        holder->children.erase(holder->children.begin() + row);
        endRemoveRows();
    }
    // Rows 0 and 1 are left to the children ahead of the tags, and tags fill the rows from 2 in
    // the order of `tags`.
    int position = 2;
    for (const auto& [id, name] : tags) {
        std::string item_id = "tag-" + std::to_string(id);
        int at = -1;
        for (std::size_t row = 0; row < holder->children.size(); ++row)
            if (holder->children[row]->id == item_id) at = int(row);
        // A tag not yet present is inserted at its target row, and the rows already there move
        // down by one.
        if (at < 0) {
            beginInsertRows(shelves, position, position);
            auto tag = std::make_unique<SourceNode>();
            tag->kind = NodeKind::tag;
            tag->id = item_id;
            tag->number = id;
            tag->text = name;
            tag->parent = holder;
            holder->children.insert(holder->children.begin() + position, std::move(tag));
            endInsertRows();
        } else {
            holder->children[std::size_t(at)]->text = name;
            if (at != position) {
                // Qt's destination row counts rows as they stand before the move, so moving down
                // needs one more: moving row 1 to position 3 passes 4, while moving row 5 up to 2
                // passes 2.
                beginMoveRows(shelves, at, at, shelves, position > at ? position + 1 : position);
                auto moved = std::move(holder->children[std::size_t(at)]);
                holder->children.erase(holder->children.begin() + at);
                holder->children.insert(holder->children.begin() + position, std::move(moved));
                endMoveRows();
            }
            // After any move, `position` holds this tag, and dataChanged repaints its possibly new
            // name without disturbing persistent indexes.
            QModelIndex changed = index(position, 0, shelves);
            Q_EMIT dataChanged(changed, changed);
        }
        ++position;
    }
}

void SourceTreeModel::retranslate() {
    // Texts are rendered at display time: the views only need to paint again.
    Q_EMIT layoutAboutToBeChanged();
    Q_EMIT layoutChanged();
}

}  // namespace ombrelis::ui
