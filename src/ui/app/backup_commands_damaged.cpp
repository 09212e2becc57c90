/*
 * Tells an unreadable catalogue file apart from other opening failures, shows the three-way
 * question about it, and carries out the answer up to the point where a new catalogue can be
 * created. recover_damaged_catalogue builds a fresh DamagedCatalogueDialog on each round and reads
 * the choice its buttons left in it. When a restore was chosen it asks for a backup file first,
 * then moves the damaged file aside. A cancelled file choice or a refused move brings the question
 * back; only quitting ends the loop without a result.
 */
#include "ui/app/backup_commands_damaged.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <sqlite3.h>

#include "core/backups/set_aside.hpp"
#include "core/failures.hpp"
#include "ui/app/backup_commands.hpp"
#include "ui/app/package.hpp"
#include "ui/night.hpp"

namespace ombrelis::ui {

bool damaged_catalogue(const std::exception& failure) {
    auto* database = dynamic_cast<const DatabaseError*>(&failure);
    if (!database) return false;
    // SQLite extended result codes keep the primary code in the low byte, so masking folds
    // variants such as an extended corrupt code into SQLITE_CORRUPT before comparing.
    int code = database->code() & 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

DamagedCatalogueDialog::DamagedCatalogueDialog(QWidget* parent, const std::filesystem::path& catalogue,
                                               const std::exception& failure)
    : Dialog(parent, std::string(APP_NAME)),
      message_(msg("catalogue_damaged", {{"path", Value(catalogue)}, {"error", error_value(failure)}})) {}

QWidget* DamagedCatalogueDialog::body(QWidget* frame) {
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new Label(frame, message_);
    text->setWordWrap(true);
    text->setMinimumWidth(480);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    set_accessible_name(text, message_);
    layout->addWidget(text);
    return nullptr;
}

QPushButton* DamagedCatalogueDialog::buttonbox(QWidget* frame) {
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addStretch(1);
    quit_button = new Button(frame, msg("quitter"));
    empty_button = new Button(frame, msg("demarrer_un_catalogue_vide"));
    restore_button = new Button(frame, msg("restaurer_une_sauvegarde"));
    set_style(restore_button, NIGHT_PRIMARY_BUTTON);
    for (QPushButton* button : {quit_button, empty_button, restore_button}) row->addWidget(button);
    // choice is stored before result is set, because the caller reads choice only when result is
    // not null; the quit button goes through cancel instead, which the caller treats as quitting.
    auto answer = [this](DamagedChoice chosen) {
        choice = chosen;
        result = true;
        destroy();
    };
    connect(quit_button, &QPushButton::clicked, this, [this] { cancel(); });
    connect(empty_button, &QPushButton::clicked, this, [answer] { answer(DamagedChoice::start_empty); });
    connect(restore_button, &QPushButton::clicked, this, [answer] { answer(DamagedChoice::restore); });
    return restore_button;
}

std::optional<Recovery> recover_damaged_catalogue(QWidget* window, const std::filesystem::path& catalogue,
                                                  const std::exception& failure) {
    for (;;) {
        DamagedChoice choice;
        {
            // Scoped block: the dialog's destructor runs before the file dialog or the error box
            // opens on the same window.
            DamagedCatalogueDialog dialog(window, catalogue, failure);
            dialog.run();
            choice = dialog.result.isNull() ? DamagedChoice::quit : dialog.choice;
        }
        if (choice == DamagedChoice::quit) return std::nullopt;
        Recovery recovery;
        if (choice == DamagedChoice::restore) {
            FileDialogOptions options;
            options.title = msg("restaurer_une_sauvegarde_2");
            options.filetypes = backup_file_types();
            QString chosen = file_dialog(FileDialogKind::open, window, options);
            // Cancelling the file choice asks the question again rather than quitting.
            if (chosen.isEmpty()) continue;
            recovery.backup = local_path(chosen);
        }
        try {
            recovery.set_aside = set_aside_damaged(catalogue);
        } catch (const Failure& refusal) {
            showerror(window, std::string(APP_NAME), Text(error_text(refusal)));
            continue;
        }
        return recovery;
    }
}

}  // namespace ombrelis::ui
