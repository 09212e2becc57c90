// The program's entry: no command line; a graphical display is required.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/failures.hpp"
#include "core/messages.hpp"
#include "ui/app/startup.hpp"

namespace {

bool has_display() {
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32) && !defined(__linux__)
    // Volumes, locks and the shell are reached through a platform layer that exists for Windows
    // and Linux only. No preference is read yet, so the message is French.
    try {
        ombrelis::load_catalogues(ombrelis::default_locales_folder());
    } catch (const std::exception&) {
    }
    std::fprintf(stderr, "%s\n", ombrelis::msg("carvenne_necessite_windows").french().c_str());
    return 1;
#endif
    if (!has_display()) {
        std::fputs("Ombrelis needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n", stderr);
        return 1;
    }
    QApplication application(argc, argv);
    try {
        ombrelis::load_catalogues(ombrelis::default_locales_folder());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "Ombrelis: %s\n", failure.what());
        return 1;
    }
    return ombrelis::ui::run_main_window();
}
