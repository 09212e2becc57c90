#pragma once
// The source tree's context menus (collections, source folders, "shelves" and tags), the tag
// commands they start, and write_classification, the one way the window writes a
// classification and refreshes the shelves and the results. Event thread only.
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include "core/store/classification.hpp"

namespace ombrelis {
class Catalogue;
}  // namespace ombrelis

namespace ombrelis::ui {

class CollectionCommands;
class Results;
class SourceTree;
class Sync;
class WindowState;
struct ContextRequest;
struct SourceNode;

class TreeMenus final : public QObject {
    Q_OBJECT
public:
    // Takes over the tree's context-menu requests (right button, Shift+F10, the Menu key).
    TreeMenus(QWidget* window, const Catalogue& catalogue, WindowState& state, SourceTree& sources, Results& results,
              CollectionCommands& commands, Sync& sync);

    void show_context_menu(const ContextRequest& request);
    void show_shelf_menu(const SourceNode& node, const ContextRequest& request);
    // Creates a tag (none given) or renames the one given.
    void edit_tag(const std::optional<TagRow>& tag);
    void remove_tag(const TagRow& tag);

private:
    class NightMenu* fresh_menu(const SourceNode& node);

    QWidget* window_;
    const Catalogue& catalogue_;
    WindowState& state_;
    SourceTree& sources_;
    Results& results_;
    CollectionCommands& commands_;
    Sync& sync_;
    QPointer<QWidget> menu_;
};

// Runs a classification write; on a failure shows it over `window` under "classement" and
// answers false. Afterwards refreshes the tag shelves, follows a renamed or deleted tag shelf,
// and searches again on the current page.
bool write_classification(QWidget* window, SourceTree& sources, Results& results, const std::function<void()>& action);

}  // namespace ombrelis::ui
