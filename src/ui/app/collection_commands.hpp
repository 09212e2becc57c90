#pragma once
// The commands that change the catalogue's structure: create, rename, refile and delete a
// collection; add, remove and relocate a source folder. Each asks what it needs, calls the
// store, rebuilds the source tree and reports in the status line or an error dialog; each does
// nothing while the window is busy. Emits `workspace_wanted` when a new collection must be seen.
//
// Thread rules: called on the event thread. Deleting a collection and removing a source folder,
// which may drop hundreds of thousands of entries, run on a worker thread that touches no widget
// and only sets a shared outcome, polled every 50 ms; meanwhile the state says `writing` (the
// window is busy) and a small progress window that takes no focus shows what runs.
#include <QObject>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/store/collections.hpp"
#include "core/messages.hpp"
#include "core/store/rows.hpp"

namespace ombrelis {
class Catalogue;
class Platform;
}  // namespace ombrelis

namespace ombrelis::ui {

class SourceTree;
class StatusArea;
class Sync;
class WindowState;

class CollectionCommands final : public QObject {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 50;

    // `window` is the parent of the dialogs; the tree is rebuilt after each change, and a new
    // source folder is scanned at once.
    CollectionCommands(QWidget* window, const Catalogue& catalogue, const Platform& platform, WindowState& state,
                       SourceTree& sources, StatusArea& status, Sync& sync);

    void new_collection();
    void rename_collection(const CollectionRow& collection);
    // Creates a collection (none given) or renames the one given.
    void edit_collection_name(const std::optional<CollectionRow>& collection);
    void move_collection(std::int64_t collection, const std::string& library);
    void delete_collection(const CollectionRow& collection);
    void add_root(std::int64_t collection);
    void remove_root(const RootRow& root);
    void relocate(const RootRow& root);

Q_SIGNALS:
    // A new collection was made from the home screen: the workspace must show it.
    void workspace_wanted();

private:
    std::optional<std::filesystem::path> ask_folder(const char* title);
    void show_failure(const char* title, const std::exception& failure);
    // Runs `write` on a worker thread while the window is busy; then `done` on the event thread,
    // or the failure shown under `title`.
    void write_in_background(const char* title, const Message& caption, std::function<void()> write,
                             std::function<void()> done);

    QWidget* window_;
    const Catalogue& catalogue_;
    const Platform& platform_;
    WindowState& state_;
    SourceTree& sources_;
    StatusArea& status_;
    Sync& sync_;
};

}  // namespace ombrelis::ui
