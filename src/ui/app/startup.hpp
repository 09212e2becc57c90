#pragma once
// Start-up: the catalogue's place, the session slot, opening the catalogue and the main window.
#include <filesystem>

class QWidget;

namespace ombrelis::ui {

// "catalogue.sqlite3" in the folder "Carvenne" of the local application-data folder:
// LOCALAPPDATA, or on Linux when it is unset the XDG data home ($XDG_DATA_HOME, else
// ~/.local/share). Throws OsError when no such folder is known.
std::filesystem::path catalogue_path();

// Makes the main window and runs the program until the window is closed; returns the exit
// status. Needs the QApplication and the loaded message catalogues. When the session or the
// catalogue cannot be opened it shows "catalogue_open_error" and returns 0.
int run_main_window();

// The window of the program, themed, titled, with its icon and sizes; not shown yet.
void prepare_main_window(QWidget* window);

}  // namespace ombrelis::ui
