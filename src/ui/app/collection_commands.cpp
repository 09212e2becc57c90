/*
 * Carries out the collection and source-folder commands on the event thread; each one refuses
 * while the window state is busy, calls the store, then reloads the source tree and the status
 * line. Quick changes run inline and show store failures in an error dialog. Deleting a collection
 * and removing a source folder go through write_in_background instead: it marks the state as
 * writing, runs the store call on a detached thread, and polls a shared WriteOutcome until the
 * worker sets it. It then runs the follow-up or shows the failure. Adding a folder hands the new
 * folder's id to the sync for a first scan.
 */
#include "ui/app/collection_commands.hpp"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/failures.hpp"
#include "core/store/catalogue.hpp"
#include "core/store/roots.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/remembered_folders.hpp"
#include "ui/app/status_area.hpp"
#include "ui/app/sync.hpp"
#include "ui/app/window_state.hpp"
#include "ui/app/source_tree.hpp"
#include "ui/dialogs.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {

namespace {

// What a background write left for the event thread.
struct WriteOutcome {
    // The worker and the poll timer each hold this through a shared_ptr, so it lives until both
    // are done with it; the mutex guards ended and failure, and both are set under one lock so a
    // reader never sees an end without its result.
    std::mutex mutex;
    bool ended = false;
    std::optional<Text> failure;
};

std::filesystem::path chosen_folder(const QString& path) {
#ifdef _WIN32
    // On Windows the wide form keeps non-ASCII folder names intact; elsewhere toStdString gives
    // UTF-8 bytes.
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(path.toStdString());
#endif
}

}  // namespace

CollectionCommands::CollectionCommands(QWidget* window, const Catalogue& catalogue, const Platform& platform,
                                       WindowState& state, SourceTree& sources, StatusArea& status, Sync& sync)
    : window_(window), catalogue_(catalogue), platform_(platform), state_(state), sources_(sources),
      status_(status), sync_(sync) {}

// Asks for an existing folder; none when cancelled.
std::optional<std::filesystem::path> CollectionCommands::ask_folder(const char* title) {
    FileDialogOptions options;
    options.title = Text(msg(title));
    QString folder = remembered_file_dialog(FolderUse::sources, catalogue_, FileDialogKind::folder, window_, options);
    if (folder.isEmpty()) return std::nullopt;
    return chosen_folder(folder);
}

void CollectionCommands::show_failure(const char* title, const std::exception& failure) {
    showerror(window_, msg(title), Text(error_text(failure)));
}

void CollectionCommands::write_in_background(const char* title, const Message& caption, std::function<void()> write,
                                             std::function<void()> done) {
    state_.set_writing(true);
    status_.show_status(caption);
    // A QPointer, so the poll tests whether the progress window still exists before destroying it.
    QPointer<CatalogueTaskWindow> progress = new CatalogueTaskWindow(window_, caption);
    progress->setAttribute(Qt::WA_ShowWithoutActivating);
    progress->show();

    auto outcome = std::make_shared<WriteOutcome>();
    // The thread is detached and may outlive this call, so it captures the outcome by shared
    // ownership and the write by value, and does not capture this object.
    std::thread([outcome, write = std::move(write), title] {
        std::optional<Text> failure;
        try {
            write();
        } catch (const std::exception& error) {
            failure = Text(error_text(error));
        } catch (...) {
            // An exception not derived from std::exception carries no text, so the command's own
            // title is shown as the failure.
            failure = Text(msg(title));
        }
        std::lock_guard<std::mutex> hold(outcome->mutex);
        outcome->ended = true;
        outcome->failure = std::move(failure);
    }).detach();

    auto* poll = new QTimer(this);
    poll->setInterval(POLL_MS);
    // Runs every 50 ms until the worker has ended; the failure is copied out under the lock, and
    // the lock is released before any widget is touched.
    connect(poll, &QTimer::timeout, this, [this, poll, outcome, progress, title, done = std::move(done)] {
        std::optional<Text> failure;
        {
            std::lock_guard<std::mutex> hold(outcome->mutex);
            if (!outcome->ended) return;
            failure = outcome->failure;
        }
        poll->stop();
        // deleteLater rather than delete, since this lambda is running inside the timer's own
        // signal.
        poll->deleteLater();
        if (progress) progress->destroy();
        // The writing flag is cleared on both success and failure, before either the error dialog
        // or done runs.
        state_.set_writing(false);
        if (failure) {
            // The status line takes the failure's message when it has one, otherwise its
            // reference.
            Value field = failure->message() ? Value(*failure->message()) : Value(failure->reference());
            status_.show_status(msg("operation_interrupted", {{"error", field}}));
            showerror(window_, msg(title), *failure);
            return;
        }
        done();
    });
    poll->start();
}

void CollectionCommands::new_collection() { edit_collection_name(std::nullopt); }

void CollectionCommands::rename_collection(const CollectionRow& collection) { edit_collection_name(collection); }

void CollectionCommands::edit_collection_name(const std::optional<CollectionRow>& collection) {
    if (state_.busy()) return;
    // One dialog serves both cases: with a collection it is a rename prefilled with the current
    // name, and without one it creates a collection under the state's library.
    const char* title = collection ? "renommer_la_collection_2" : "nouvelle_collection_2";
    std::optional<QString> name = askstring(window_, msg(title), msg("nom_de_la_collection"),
                                            collection ? to_qt(collection->name) : QString());
    if (!name) return;
    try {
        if (collection) {
            ombrelis::rename_collection(catalogue_, collection->id, name->toStdString());
            sources_.load_roots(true);
        } else {
            std::int64_t id = create_collection(catalogue_, name->toStdString(), state_.library());
            Q_EMIT workspace_wanted();
            sources_.load_collections(id);
        }
    } catch (const DatabaseError& failure) {
        // A uniqueness violation means the name is taken and gets its own message; other database
        // failures fall through to the generic error.
        if (failure.is_uniqueness_violation())
            showerror(window_, msg(title), msg("ce_nom_de_collection_est_deja_utilise"));
        else
            show_failure(title, failure);
    } catch (const Failure& failure) {
        show_failure(title, failure);
    }
}

void CollectionCommands::move_collection(std::int64_t collection, const std::string& library) {
    if (state_.busy()) return;
    // Looked up before the move only for the status text; an unknown library shows its raw name.
    const LibraryInfo* target = find_library(library);
    try {
        ombrelis::move_collection(catalogue_, collection, library);
    } catch (const Failure& failure) {
        show_failure("rattacher_la_collection", failure);
        return;
    }
    sources_.load_roots(true);
    status_.show_status(msg("collection_moved", {{"library", target ? Value(msg(target->label)) : Value(library)}}));
}

void CollectionCommands::delete_collection(const CollectionRow& collection) {
    if (state_.busy()) return;
    const char* title = "supprimer_la_collection_2";
    if (!askyesno(window_, msg(title), msg("delete_collection_prompt", {{"name", collection.name}}),
                  Notice::Answer::no))
        return;
    // The collection that takes its place when it was the active one: the next in tree order.
    const std::optional<CollectionRow>& active = sources_.active_collection();
    // Decided before the write, while the tree still lists the collection being deleted.
    bool was_active = active && active->id == collection.id;
    // The worker receives its own Catalogue object rather than a reference to catalogue_.
    Catalogue catalogue = catalogue_;
    std::int64_t id = collection.id;
    write_in_background(
        title, msg("suppression_de_la_collection"), [catalogue, id] { ombrelis::delete_collection(catalogue, id); },
        [this, was_active, id] {
            if (was_active) {
                std::optional<std::int64_t> next;
                // The replacement is the first collection in the tree's list other than the
                // deleted one. With collections 3, 7 and 9, deleting the active 3 picks 7 and
                // deleting the active 7 picks 3; with no other collection, next stays empty.
                for (const CollectionRow& row : sources_.collections())
                    if (row.id != id) {
                        next = row.id;
                        break;
                    }
                sources_.load_collections(next);
            } else {
                sources_.load_roots(true);
            }
            status_.show_status(msg("collection_supprimee_du_catalogue_local"));
        });
}

void CollectionCommands::add_root(std::int64_t collection) {
    if (state_.busy()) return;
    std::optional<std::filesystem::path> folder = ask_folder("ajouter_un_dossier_source");
    if (!folder) return;
    // Zero only until add_root returns; every failure path returns before the scan starts.
    std::int64_t root_id = 0;
    try {
        root_id = ombrelis::add_root(catalogue_, collection, *folder, platform_);
    } catch (const DatabaseError& failure) {
        if (failure.is_uniqueness_violation())
            showerror(window_, msg("source"), msg("ce_dossier_est_deja_dans_la_collection"));
        else
            show_failure("source", failure);
        return;
    } catch (const Failure& failure) {
        show_failure("source", failure);
        return;
    }
    // The tree shows the new source folder when its scan ends.
    sync_.start_scan(collection, root_id);
}

void CollectionCommands::remove_root(const RootRow& root) {
    if (state_.busy()) return;
    const char* title = "retirer_ce_dossier_source_2";
    if (!askyesno(window_, msg(title), msg("remove_source_prompt", {{"path", root.path}}), Notice::Answer::no))
        return;
    Catalogue catalogue = catalogue_;
    write_in_background(
        title, msg("retrait_du_dossier_source"),
        [catalogue, collection = root.collection_id, id = root.id] { ombrelis::remove_root(catalogue, collection, id); },
        [this] {
            sources_.load_roots(true);
            status_.show_status(msg("dossier_retire_de_la_collection"));
        });
}

void CollectionCommands::relocate(const RootRow& root) {
    if (state_.busy()) return;
    std::optional<std::filesystem::path> folder = ask_folder("choisir_le_dossier_dorigine_sur_son_volume");
    if (!folder) return;
    try {
        ombrelis::relocate(catalogue_, root, *folder, platform_);
    } catch (const Failure& failure) {
        // The relocation's database work is one small transaction; its failures are shown the
        // same way as a refused folder.
        show_failure("relocalisation", failure);
        return;
    }
    sources_.load_roots(true);
    status_.show_status(msg("source_relocalisee_lancez_synchroniser_pour"));
}

}  // namespace ombrelis::ui
