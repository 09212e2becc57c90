#pragma once
// What several parts of the main window must know: the current library, how results are shown
// (view, details pane, grouping, sort), the extension filter in force, the text size and language,
// whether the home screen shows, whether a long task makes the window busy, and the change
// shelves of the last comparing scan. Owned by the main window; every part reads it, and the part
// that owns a decision writes it. Each write emits `changed`, which the menus follow.
// Event thread only.
#include <QObject>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/store/rows.hpp"

namespace ombrelis::ui {

using ExtensionSelection = std::optional<std::set<std::string>>;
// (sort heading message key, descending)
using SortOrder = std::pair<std::string, bool>;

class WindowState final : public QObject {
    Q_OBJECT
public:
    explicit WindowState(QObject* parent) : QObject(parent) {}

    const std::string& library() const { return library_; }
    void set_library(const std::string& library) { set(library_, library); }
    bool grouped_books() const { return grouped_books_; }
    void set_grouped_books(bool on) { set(grouped_books_, on); }
    // "list" or "mosaic".
    const std::string& view_mode() const { return view_mode_; }
    void set_view_mode(const std::string& mode) { set(view_mode_, mode); }
    bool mosaic() const { return view_mode_ == "mosaic"; }
    bool details_visible() const { return details_visible_; }
    void set_details_visible(bool on) { set(details_visible_, on); }
    // The details pane shows beside the list.
    bool details_open() const { return view_mode_ == "list" && details_visible_; }
    const SortOrder& sort() const { return sort_; }
    void set_sort(const SortOrder& sort) { set(sort_, sort); }
    // The extension filter of the scope: a set of extensions, or none for all.
    const ExtensionSelection& extensions() const { return extensions_; }
    void set_extensions(const ExtensionSelection& extensions) { set(extensions_, extensions); }
    int text_offset() const { return text_offset_; }
    void set_text_offset(int offset) { set(text_offset_, offset); }
    // The interface language as chosen in the language menu ("fr", "en", "es").
    const std::string& language() const { return language_; }
    void set_language(const std::string& code) { set(language_, code); }
    bool at_home() const { return at_home_; }
    void set_at_home(bool on) { set(at_home_, on); }

    bool scanning() const { return scanning_; }
    void set_scanning(bool on) { set(scanning_, on); }
    bool archive_running() const { return archive_running_; }
    void set_archive_running(bool on) { set(archive_running_, on); }
    bool duplicates_open() const { return duplicates_open_; }
    void set_duplicates_open(bool on) { set(duplicates_open_, on); }
    // A long catalogue write (removing a source, deleting a collection) runs on a worker.
    bool writing() const { return writing_; }
    void set_writing(bool on) { set(writing_, on); }
    // True while a backup or restore task, a scan, a long write or the duplicate window runs.
    bool busy() const { return archive_running_ || scanning_ || duplicates_open_ || writing_; }

    // The library of the last comparing scan, and its "new" and "modified" locations.
    const std::optional<std::string>& change_library() const { return change_library_; }
    const std::map<std::string, std::set<FileLocation>>& sync_changes() const { return sync_changes_; }
    void set_changes(const std::string& library, std::map<std::string, std::set<FileLocation>> changes) {
        change_library_ = library;
        sync_changes_ = std::move(changes);
        Q_EMIT changed();
    }
    void clear_changes() {
        change_library_.reset();
        sync_changes_.clear();
        Q_EMIT changed();
    }
    // The locations of a change shelf ("new", "modified") in the current library; empty when the
    // last comparing scan was of another library.
    std::set<FileLocation> change_locations(const std::string& shelf) const {
        if (change_library_ != library_) return {};
        auto found = sync_changes_.find(shelf);
        return found == sync_changes_.end() ? std::set<FileLocation>() : found->second;
    }

    // Asks whoever follows the state to look again (a change they cannot see, such as the sort
    // marks of a menu put back).
    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();

private:
    template <typename T>
    void set(T& field, const T& value) {
        field = value;
        Q_EMIT changed();
    }

    std::string library_ = "books";
    bool grouped_books_ = false;
    std::string view_mode_ = "list";
    bool details_visible_ = false;
    SortOrder sort_{"nom", false};
    ExtensionSelection extensions_;
    int text_offset_ = 0;
    std::string language_;
    bool at_home_ = false;
    bool scanning_ = false;
    bool archive_running_ = false;
    bool duplicates_open_ = false;
    bool writing_ = false;
    std::optional<std::string> change_library_;
    std::map<std::string, std::set<FileLocation>> sync_changes_;
};

}  // namespace ombrelis::ui
