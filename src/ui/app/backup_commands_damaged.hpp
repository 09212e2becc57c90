#pragma once
// When the catalogue file cannot be opened because it is damaged or is not a catalogue: say so in
// the user's language with the file's place, and offer to restore a backup or to start with an
// empty catalogue after the damaged file has been moved aside (it is never deleted).
#include <exception>
#include <filesystem>
#include <optional>

#include "ui/dialogs.hpp"

namespace ombrelis::ui {

// Whether an opening failure means that the file's contents are unusable (not a database, or
// a damaged one), as opposed to a file that cannot be reached at all.
bool damaged_catalogue(const std::exception& failure);

enum class DamagedChoice { restore, start_empty, quit };

// The question, with its three answers; Escape and the close button quit.
class DamagedCatalogueDialog final : public Dialog {
    Q_OBJECT
public:
    DamagedCatalogueDialog(QWidget* parent, const std::filesystem::path& catalogue, const std::exception& failure);
    DamagedChoice choice = DamagedChoice::quit;
    QPushButton* restore_button = nullptr;
    QPushButton* empty_button = nullptr;
    QPushButton* quit_button = nullptr;

protected:
    QWidget* body(QWidget* frame) override;
    QPushButton* buttonbox(QWidget* frame) override;

private:
    Message message_;
};

// What the user settled on: the damaged file's new name, and the backup to restore, if any.
struct Recovery {
    std::filesystem::path set_aside;
    std::optional<std::filesystem::path> backup;
};

// Asks until the user quits (none) or a choice could be carried out: for a restore a backup file
// is chosen first; then the damaged file is moved aside so that a new catalogue can be created.
// A failure to move it is shown and the question asked again.
std::optional<Recovery> recover_damaged_catalogue(QWidget* window, const std::filesystem::path& catalogue,
                                                  const std::exception& failure);

}  // namespace ombrelis::ui
