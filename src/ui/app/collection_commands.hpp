#pragma once
// The commands that change the catalogue's structure: create, rename, refile and delete a
// collection; add, remove and relocate a source folder. Each asks what it needs, calls the
// store, rebuilds the source tree and reports in the status line or an error dialog; each does
// nothing while the window is busy. Event thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "core/store/collections.hpp"
#include "core/store/rows.hpp"

namespace ombrelis::ui {

class App;

void new_collection(App& app);
void rename_collection(App& app, const CollectionRow& collection);
// Creates a collection (none given) or renames the one given.
void edit_collection_name(App& app, const std::optional<CollectionRow>& collection);
void move_collection(App& app, std::int64_t collection, const std::string& library);
void delete_collection(App& app, const CollectionRow& collection);
void add_root(App& app, std::int64_t collection);
void remove_root(App& app, const RootRow& root);
void relocate(App& app, const RootRow& root);

}  // namespace ombrelis::ui
