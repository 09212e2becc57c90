// The source tree: building and refreshing it, loading folder levels, and turning the selected
// node into the scope of the search, the results title and the context line.
#include "ui/app/source_tree.hpp"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/failures.hpp"
#include "core/store/classification.hpp"
#include "core/store/roots.hpp"
#include "ui/app/source_tree_model.hpp"
#include "ui/app/status_area.hpp"
#include "ui/app/window_state.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

namespace {

// The last component of a path; the whole path when it has none (the root of a drive).
std::string last_component(const std::string& path) {
    // Trailing separators are skipped first, so "D:\Photos\" gives "Photos". "C:\" comes down to
    // "C:", which the drive check below turns back into the whole "C:\". A path made only of
    // separators has no such character and is returned unchanged.
    std::size_t end = path.find_last_not_of("/\\");
    if (end == std::string::npos) return path;
    std::size_t start = path.find_last_of("/\\", end);
    std::string last = path.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    // "C:" alone names a drive, not a folder.
    if (last.size() == 2 && last[1] == ':') return path;
    return last;
}

// Splits a relative folder path on backslashes only and drops empty pieces, so "2023\\Trip" and
// "2023\\\\Trip" both give {"2023", "Trip"} and "" gives an empty vector. The `<=` lets the loop
// take the last piece after the final separator.
std::vector<std::string> components(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('\\', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) parts.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// An unknown library name falls back to the first entry of LIBRARIES, so callers always get a
// heading and a label to show.
const LibraryInfo& library_info(const std::string& library) {
    const LibraryInfo* info = find_library(library);
    return info ? *info : LIBRARIES[0];
}

// Sets only kind, id and text; callers set parent, children, number, root_id and the automatic
// flag.
std::unique_ptr<SourceNode> make_node(NodeKind kind, std::string id, Text text) {
    auto node = std::make_unique<SourceNode>();
    node->kind = kind;
    node->id = std::move(id);
    node->text = std::move(text);
    return node;
}

// Forwards Shift+F10 and the Menu key of a view to its context handler.
class ContextKeys final : public QObject {
public:
    // The view is the filter's Qt parent, so the filter is destroyed with the view and needs no
    // other owner.
    ContextKeys(QAbstractItemView* view, ContextHandler handler)
        : QObject(view), view_(view), handler_(std::move(handler)) {
        view->installEventFilter(this);
    }

protected:
    // Keys other than Menu and Shift+F10 pass through to the view. The view's current item is used
    // when it is valid. The first selected row is used only when there is no valid current item; a
    // valid current item that is not selected is still used.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        bool menu_key = key->key() == Qt::Key_Menu ||
                        (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier));
        if (!menu_key) return false;
        QModelIndex item = view_->currentIndex();
        if (!item.isValid() || !view_->selectionModel()->isSelected(item)) {
            QModelIndexList selected = view_->selectionModel()->selectedRows();
            if (!item.isValid() && !selected.isEmpty()) item = selected.first();
        }
        if (!item.isValid()) return true;
        view_->scrollTo(item);
        // Lets pending non-input events run after the scroll, before the item's rectangle is read;
        // user input stays queued.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QRect box = view_->visualRect(item);
        // A hidden column has no rectangle (the results' expander column outside grouping):
        // the row's first shown cell stands for it.
        for (int column = 0; box.isEmpty() && column < view_->model()->columnCount(item.parent()); ++column)
            box = view_->visualRect(item.siblingAtColumn(column));
        if (box.isEmpty()) return true;
        // The menu opens 8 pixels from the viewport's left edge, at the row's vertical middle, and
        // is flagged as coming from the keyboard.
        QPoint point(8, box.center().y());
        ContextRequest request{view_->viewport(), point, view_->viewport()->mapToGlobal(point), true};
        if (handler_) handler_(request);
        // The key is consumed whenever it is a menu key, even when there is no item or no handler.
        return true;
    }

private:
    QAbstractItemView* view_;
    ContextHandler handler_;
};

}  // namespace

// The filter is not kept by the caller; it lives as long as the view.
void bind_context_keys(QAbstractItemView* view, ContextHandler handler) { new ContextKeys(view, std::move(handler)); }

namespace {

// The theme's rule for a selected row's branch area paints its background and borders and drops
// the expander: a selected node that has children gets its expander drawn again over it.
// A hidden tree stays silent to screen readers: the results table shares its selection with the
// mosaic, and would otherwise announce rows the user cannot see.
class NightTree final : public QTreeView {
public:
    using QTreeView::QTreeView;

protected:
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override {
        // QTreeView adds only the announcements (and repaints, pointless while hidden).
        if (isVisible())
            QTreeView::selectionChanged(selected, deselected);
        else
            QAbstractItemView::selectionChanged(selected, deselected);
    }
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        if (isVisible())
            QTreeView::currentChanged(current, previous);
        else
            QAbstractItemView::currentChanged(current, previous);
    }
    // The base class paints first; the extra arrow is drawn only over a selected node that has
    // children, when the branch rectangle is at least one indentation wide and items can be
    // expanded.
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override {
        QTreeView::drawBranches(painter, rect, index);
        int indent = indentation();
        if (rect.width() < indent || !itemsExpandable() || !model()->hasChildren(index)) return;
        if (!selectionModel() || !selectionModel()->isSelected(index)) return;
        // A small triangle, pointing down when open, in the middle of the innermost branch cell.
        QRect cell(isRightToLeft() ? rect.left() : rect.right() - indent + 1, rect.top(), indent, rect.height());
        QPointF c = QRectF(cell).center();
        // The arrow's half-size is a fifth of the indentation but at least 3 px. With an
        // indentation of 20, half is 4, so an open node's triangle spans 8 px across at y−2 and
        // points down to y+3.
        double half = std::max(3.0, indent / 5.0);
        QPolygonF arrow;
        if (isExpanded(index))
            arrow << QPointF(c.x() - half, c.y() - half / 2) << QPointF(c.x() + half, c.y() - half / 2)
                  << QPointF(c.x(), c.y() + half / 2 + 1);
        else if (isRightToLeft())
            arrow << QPointF(c.x() + half / 2, c.y() - half) << QPointF(c.x() + half / 2, c.y() + half)
                  << QPointF(c.x() - half / 2 - 1, c.y());
        else
            arrow << QPointF(c.x() - half / 2, c.y() - half) << QPointF(c.x() - half / 2, c.y() + half)
                  << QPointF(c.x() + half / 2 + 1, c.y());
        // Saving and restoring keeps the antialiasing, empty pen and text-coloured brush from
        // leaking into the rest of the view's painting.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(TEXT));
        painter->drawPolygon(arrow);
        painter->restore();
    }
};

}  // namespace

QTreeView* scroll_tree(QWidget* parent, int selection_mode) {
    auto* view = new NightTree(parent);
    // The int is cast straight to a selection mode, so callers must pass a
    // QAbstractItemView::SelectionMode value.
    view->setSelectionMode(QAbstractItemView::SelectionMode(selection_mode));
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    return view;
}

SourceTree::SourceTree(QWidget* parent, const Catalogue& catalogue, WindowState& state, StatusArea& status)
    : QWidget(parent), catalogue_(catalogue), state_(state), status_(status) {
    setObjectName(QStringLiteral("sources_pane"));
    // The model fetches each folder level on demand by asking the catalogue for the subfolders of
    // a root at a relative parent path.
    model_ = new SourceTreeModel(this, [this](std::int64_t root_id, const std::string& parent) {
        return directories(catalogue_, root_id, parent);
    });
    // On a language change the model retranslates its node texts in place.
    connect(&ui::locale(), &Locale::changed, model_, &SourceTreeModel::retranslate);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(4);
    sources_label_ = new Label(this, msg("rayons_et_collections"));
    sources_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(sources_label_);
    tree_ = scroll_tree(this, QAbstractItemView::SingleSelection);
    tree_->setObjectName(QStringLiteral("tree"));
    tree_->setHeaderHidden(true);
    tree_->setModel(model_);
    tree_->header()->setStretchLastSection(true);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The right button only asks for the node's menu: it neither selects nor scopes.
    tree_->viewport()->installEventFilter(this);
    // The buddy makes the label's mnemonic move focus to the tree.
    sources_label_->setBuddy(tree_);
    set_accessible_name(tree_, msg("rayons_et_collections"));
    layout->addWidget(tree_, 1);
    // Every selection change, from a click or the keyboard, applies the node's scope; select()
    // blocks this path so it can apply the scope exactly once.
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { select_scope(); });
    connect(tree_, &QTreeView::expanded, model_, &SourceTreeModel::load_children);
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& point) {
        show_context_menu(ContextRequest{tree_->viewport(), point, tree_->viewport()->mapToGlobal(point), false});
    });
    bind_context_keys(tree_, [this](const ContextRequest& request) { show_context_menu(request); });
    // Long paths are never cut: the column grows with the widest shown node and the tree scrolls.
    auto fit = [this] { QTimer::singleShot(0, this, [this] { fit_tree_column(); }); };
    connect(tree_, &QTreeView::expanded, this, fit);
    connect(tree_, &QTreeView::collapsed, this, fit);
    connect(model_, &QAbstractItemModel::modelReset, this, fit);
    connect(model_, &QAbstractItemModel::rowsInserted, this, fit);
    connect(model_, &QAbstractItemModel::layoutChanged, this, fit);
}

// Only right-button mouse events on the viewport are swallowed, so the view never selects on them;
// the tree's context-menu request is a separate event and still reaches
// customContextMenuRequested.
bool SourceTree::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
                event->accept();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Without a handler set by set_context_menu, menu requests do nothing.
void SourceTree::show_context_menu(const ContextRequest& request) {
    if (context_menu_) context_menu_(request);
}

const SourceNode* SourceTree::node_at(const QPoint& point) const { return model_->node(tree_->indexAt(point)); }

// Selection signals are not blocked here, so the connection from the constructor calls
// select_scope as a click would.
void SourceTree::set_current(const QModelIndex& index) {
    tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void SourceTree::open_shelves() { tree_->expand(model_->find("shelves")); }

// The first selected index is used; the tree is in single selection.
const SourceNode* SourceTree::selected_node() const {
    QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : model_->node(selected.first());
}

// Scans the roots loaded by the last rebuild for one belonging to the collection.
bool SourceTree::has_roots(std::int64_t collection) const {
    for (const auto& [id, root] : roots_)
        if (root.collection_id == collection) return true;
    return false;
}

// Tag 42 gives node id "tag-42"; string shelves ("favorites", "new", "modified") are already node
// ids.
std::string SourceTree::shelf_node(const Shelf& shelf) {
    if (auto tag = std::get_if<std::int64_t>(&shelf)) return "tag-" + std::to_string(*tag);
    return std::get<std::string>(shelf);
}

// Reopens the active collection, if any, while rebuilding.
void SourceTree::load_roots(bool keep_scope) {
    load_collections(active_collection_ ? std::optional<std::int64_t>(active_collection_->id) : std::nullopt,
                     keep_scope);
}

void SourceTree::load_collections(std::optional<std::int64_t> selected, bool keep_scope) {
    // Taken before the rebuild because select_scope, reached through select(), resets scope_ and
    // shelf_.
    std::optional<FolderScope> kept_scope = keep_scope ? scope_ : std::nullopt;
    std::optional<Shelf> kept_shelf = keep_scope ? shelf_ : std::nullopt;
    Q_EMIT reloading();

    std::vector<CollectionRow> listed;
    std::map<std::int64_t, std::vector<RootRow>> listed_roots;
    // A Failure from listing the collections or any of their roots empties both lists, so no
    // collection is half loaded.
    try {
        listed = ombrelis::collections(catalogue_, state_.library());
        for (const CollectionRow& c : listed) listed_roots[c.id] = ombrelis::roots(catalogue_, c.id);
    } catch (const Failure& failure) {
        // The tree stays empty but usable; the status line says why.
        listed.clear();
        listed_roots.clear();
        status_.show_status(Text(error_text(failure)));
    }
    collections_ = listed;
    // The root map is refilled from the fresh rows below; any root that has disappeared stops
    // resolving.
    roots_.clear();

    std::vector<std::unique_ptr<SourceNode>> top;
    // Top-level order: the whole library, favorites, the shelves node with the change shelves,
    // then one node per collection with its roots.
    top.push_back(make_node(NodeKind::all, "all", msg(library_info(state_.library()).heading)));
    top.push_back(make_node(NodeKind::favorites, "favorites", msg("favoris")));
    auto shelves = make_node(NodeKind::shelves, "shelves", msg("mes_rayons"));
    for (const ChangeShelf& change : CHANGE_SHELVES) {
        auto node = make_node(NodeKind::change_shelf, change.key, msg(change.message));
        node->automatic = true;
        node->parent = shelves.get();
        shelves->children.push_back(std::move(node));
    }
    top.push_back(std::move(shelves));

    // The whole library is selected unless a selected collection, a kept folder or a kept shelf
    // applies.
    std::string target = "all";
    std::optional<std::int64_t> target_root;
    for (const CollectionRow& c : collections_) {
        auto node = make_node(NodeKind::collection, "collection-" + std::to_string(c.id), c.name);
        node->number = c.id;
        if (selected && *selected == c.id) target = node->id;
        for (const RootRow& r : listed_roots[c.id]) {
            roots_[r.id] = r;
            auto root = make_node(NodeKind::root, "root-" + std::to_string(r.id),
                                  join(" · ", {Value(r.path), Value(state_label(r.state))}));
            root->number = r.id;
            root->root_id = r.id;
            root->parent = node.get();
            // A kept folder is restored only when its root belongs to the collection being opened.
            if (selected && *selected == c.id && kept_scope && kept_scope->first == r.id) target_root = r.id;
            node->children.push_back(std::move(root));
        }
        top.push_back(std::move(node));
    }
    model_->reset(std::move(top));
    tree_->expand(model_->find("shelves"));
    // Tags are loaded after the reset because the reset replaces the shelves node the tags hang
    // under.
    load_shelves();
    if (selected) tree_->expand(model_->find("collection-" + std::to_string(*selected)));

    // A kept shelf is used only when no selected collection replaced "all", and only if its node
    // still exists.
    if (target == "all" && kept_shelf && model_->find(shelf_node(*kept_shelf)).isValid())
        target = shelf_node(*kept_shelf);
    QModelIndex chosen = model_->find(target);
    if (target_root) {
        chosen = model_->find("root-" + std::to_string(*target_root));
        // Down the remembered folder as far as it still exists.
        std::string walked;
        // For a kept relative path "2023\\Trip", the root's children are loaded and the child with
        // relative "2023" is taken; then its children are loaded and "2023\\Trip" is looked for.
        for (const std::string& part : components(kept_scope->second)) {
            model_->load_children(chosen);
            walked = walked.empty() ? part : walked + "\\" + part;
            QModelIndex next;
            for (int row = 0; row < model_->rowCount(chosen); ++row) {
                QModelIndex child = model_->index(row, 0, chosen);
                if (model_->node(child)->relative == walked) next = child;
            }
            // The walk stops at the first level that no longer exists, leaving the deepest folder
            // that still does selected.
            if (!next.isValid()) break;
            tree_->expand(chosen);
            chosen = next;
        }
    }
    select(chosen);
}

// Blocking the selection model's signals stops the constructor's connection from running
// select_scope. It is then called once explicitly, even when the index was already current.
void SourceTree::select(const QModelIndex& index) {
    QSignalBlocker quiet(tree_->selectionModel());
    tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    tree_->scrollTo(index);
    quiet.unblock();
    select_scope();
}

// On failure the tag shelves keep their previous rows and the status line shows the error.
void SourceTree::load_shelves() {
    std::vector<std::pair<std::int64_t, std::string>> listed;
    try {
        for (const TagRow& tag : tags(catalogue_, state_.library())) listed.emplace_back(tag.id, tag.name);
    } catch (const Failure& failure) {
        status_.show_status(Text(error_text(failure)));
        return;
    }
    model_->set_tags(listed);
}

void SourceTree::select_scope() {
    // While an archive runs, the scope, shelf and collection keep their previous values and no
    // signal is emitted.
    if (state_.archive_running()) return;
    const SourceNode* node = selected_node();
    // All three are cleared first, so each node kind sets only what applies to it and the whole
    // library or shelves node leaves the search unscoped.
    scope_.reset();
    shelf_.reset();
    active_collection_.reset();
    std::optional<Text> label;
    if (node) {
        switch (node->kind) {
        case NodeKind::root:
        case NodeKind::folder: {
            // A root node is a folder scope with an empty relative path.
            scope_ = FolderScope{node->root_id, node->relative};
            const RootRow& root = roots_.at(node->root_id);
            // For root "D:\Photos", the root node shows "Photos" and the folder "2023\\Trip" shows
            // "Trip".
            std::string shown = node->relative.empty() ? last_component(root.path) : components(node->relative).back();
            label = join(" · ", {Value(shown), Value(state_label(root.state))});
            for (const CollectionRow& c : collections_)
                if (c.id == root.collection_id) active_collection_ = c;
            break;
        }
        case NodeKind::collection:
            for (const CollectionRow& c : collections_)
                if (c.id == node->number) active_collection_ = c;
            label = node->text;
            break;
        case NodeKind::favorites:
            shelf_ = std::string("favorites");
            label = msg("favoris");
            break;
        case NodeKind::change_shelf:
            // A change shelf's node id is its key, "new" or "modified".
            shelf_ = node->id;
            label = node->text;
            break;
        case NodeKind::tag:
            // A tag node's number is the tag id, stored as the integer alternative of Shelf.
            shelf_ = node->number;
            label = node->text;
            break;
        case NodeKind::all:
        case NodeKind::shelves:
            break;
        }
    }
    show_scope_title(label);
    Q_EMIT scope_changed();
}

// Builds two texts. The heading is the library label followed by the node's label, or the library
// heading alone. The status part spells out folder scopes in full: library › collection › last
// root component › each folder.
void SourceTree::show_scope_title(const std::optional<Text>& label) {
    const LibraryInfo& info = library_info(state_.library());
    Message library_name = msg(info.label);
    if (label) {
        std::vector<Value> parts{Value(library_name)};
        // Message labels are passed on as messages, any other label by its reference.
        if (const Message* m = label->message())
            parts.emplace_back(*m);
        else
            parts.emplace_back(label->reference());
        scope_heading_ = join(" › ", parts);
    } else {
        scope_heading_ = msg(info.heading);
    }

    std::vector<Value> parts{Value(library_name)};
    // A folder scope "2023\\Trip" under root "D:\Pictures" in collection "Home" gives "<library> ›
    // Home › Pictures › 2023 › Trip". Collection nodes have no folder scope and take the label
    // branch.
    if (scope_ && active_collection_) {
        parts.emplace_back(active_collection_->name);
        parts.emplace_back(last_component(roots_.at(scope_->first).path));
        for (const std::string& part : components(scope_->second)) parts.emplace_back(part);
    } else if (label) {
        if (const Message* m = label->message())
            parts.emplace_back(*m);
        else
            parts.emplace_back(label->reference());
    } else {
        parts.emplace_back(msg(info.heading));
    }
    scope_status_ = join(" › ", parts);
    Q_EMIT title_changed(scope_heading_);
}

std::optional<std::int64_t> SourceTree::collection_id() const {
    if (active_collection_) return active_collection_->id;
    return std::nullopt;
}

// A collection scope narrows the search by collection instead, so the library filter is dropped
// then.
std::optional<std::string> SourceTree::filter_library() const {
    if (active_collection_) return std::nullopt;
    return state_.library();
}

// Only favorites and tag shelves are personal; the change shelves "new" and "modified" answer
// nullopt here.
std::optional<Shelf> SourceTree::personal_shelf() const {
    if (!shelf_) return std::nullopt;
    if (auto key = std::get_if<std::string>(&*shelf_); key && (*key == "new" || *key == "modified"))
        return std::nullopt;
    return shelf_;
}

// Change shelves search the locations the window state keeps for "new" or "modified".
std::optional<std::set<FileLocation>> SourceTree::change_locations() const {
    if (!shelf_) return std::nullopt;
    auto key = std::get_if<std::string>(&*shelf_);
    if (!key || (*key != "new" && *key != "modified")) return std::nullopt;
    return state_.change_locations(*key);
}

void SourceTree::fit_tree_column() {
    // The column is never narrower than column_minimum_ and grows to the widest shown node, so the
    // horizontal scroll bar appears instead of long paths being cut.
    tree_->header()->setMinimumSectionSize(std::max(column_minimum_, static_cast<QAbstractItemView*>(tree_)->sizeHintForColumn(0)));
}

// A 150 px label gives a minimum of max(185, 178) = 185 and a column minimum of 167. A 200 px
// label gives 228 and 210.
int SourceTree::fit_to_text() {
    int text = sources_label_->fontMetrics().horizontalAdvance(sources_label_->text());
    int minimum = std::max(185, text + 28);
    column_minimum_ = std::max(1, minimum - 18);
    fit_tree_column();
    setMinimumWidth(minimum);
    return minimum;
}

bool SourceTree::refresh_shelves() {
    // Noted first: removing the shown tag's row may move the tree's selection to a neighbour.
    std::optional<Shelf> shown_shelf = shelf_;
    load_shelves();
    // Only tag shelves can vanish; favorites and change shelves are rebuilt with every tree.
    if (shown_shelf && std::holds_alternative<std::int64_t>(*shown_shelf)) {
        QModelIndex shown = model_->find(shelf_node(*shown_shelf));
        if (!shown.isValid()) {
            // The tag of the shown shelf is gone: back to the whole library.
            tree_->setFocus();
            // set_current goes through the selection signal, so select_scope runs and emits
            // scope_changed.
            set_current(model_->find("all"));
            return true;
        }
        // The tag still exists: the title is rebuilt from its reloaded node's text, without a new
        // search.
        show_scope_title(model_->node(shown)->text);
    }
    // False when this call changed no scope.
    return false;
}

}  // namespace ombrelis::ui
