#pragma once
// File and folder dialogs that open where the user last went for the same purpose: source
// folders where the last one was chosen, backups where the last backup went. The folders are
// kept among the catalogue's preferences. Event thread only.
#include <QString>

#include "core/store/catalogue.hpp"
#include "core/store/collections.hpp"
#include "ui/localized.hpp"

namespace ombrelis::ui {

// The folder a dialog for this use starts in: the remembered one while it still exists, else
// the user's home.
QString start_folder(const Catalogue& catalogue, FolderUse use);

// Shows the dialog from the start folder of the use (unless the options name one) and remembers
// the folder of the answer. Returns the answer unchanged.
QString remembered_file_dialog(FolderUse use, const Catalogue& catalogue, FileDialogKind kind, QWidget* parent,
                               FileDialogOptions options);

}  // namespace ombrelis::ui
