#include "ui/app/remembered_folders.hpp"

#include <QDir>
#include <QFileInfo>

#include "core/failures.hpp"

namespace ombrelis::ui {

QString start_folder(const Catalogue& catalogue, FolderUse use) {
    std::optional<std::string> remembered;
    try {
        remembered = last_folder(catalogue, use);
    } catch (const Failure&) {
        // An unreadable preference only costs the convenience; the dialog still opens.
    }
    if (remembered) {
        QString folder = QString::fromStdString(*remembered);
        if (QFileInfo(folder).isDir()) return folder;
    }
    return QDir::homePath();
}

QString remembered_file_dialog(FolderUse use, const Catalogue& catalogue, FileDialogKind kind, QWidget* parent,
                               FileDialogOptions options) {
    if (options.initial_dir.isEmpty()) options.initial_dir = start_folder(catalogue, use);
    QString chosen = file_dialog(kind, parent, options);
    if (chosen.isEmpty()) return chosen;
    QString folder = kind == FileDialogKind::folder ? QDir(chosen).absolutePath() : QFileInfo(chosen).absolutePath();
    try {
        save_last_folder(catalogue, use, QDir::toNativeSeparators(folder).toStdString());
    } catch (const Failure&) {
        // Not remembered: the next dialog opens in the home folder, nothing else changes.
    }
    return chosen;
}

}  // namespace ombrelis::ui
