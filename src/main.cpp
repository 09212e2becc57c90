// The program's entry: no command line; a graphical display is required.
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32) && !defined(__APPLE__)
#include <dlfcn.h>
#endif

#include "core/failures.hpp"
#include "core/messages.hpp"
#include "ui/app/startup.hpp"

namespace {

#if !defined(_WIN32) && !defined(__APPLE__)
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Whether a Qt platform plugin whose file name starts with `prefix` is installed where Qt looks.
bool has_platform_plugin(const char* prefix) {
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms")};
    const QString extra = QString::fromLocal8Bit(environment("QT_PLUGIN_PATH"));
    for (const QString& folder : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << folder + QStringLiteral("/platforms");
    const QString own = QString::fromLocal8Bit(environment("QT_QPA_PLATFORM_PLUGIN_PATH"));
    if (!own.isEmpty()) folders << own;
    for (const QString& folder : folders)
        if (!QDir(folder).entryList({QString::fromLatin1(prefix) + QStringLiteral("*")}, QDir::Files).isEmpty())
            return true;
    return false;
}

// Whether a display server answers, asked through its client library as Qt's plugin would; the
// library is loaded only for the question, since the program itself never needs it.
bool x_display_answers(const std::string& display) {
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
    auto has_error = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
    bool answers = false;
    if (connect && has_error && disconnect) {
        void* connection = connect(display.c_str(), nullptr);
        answers = connection && has_error(connection) == 0;
        if (connection) disconnect(connection);  // a failed connection is freed by disconnecting too
    }
    dlclose(library);
    return answers;
}

bool wayland_display_answers() {
    void* library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(library, "wl_display_connect"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "wl_display_disconnect"));
    bool answers = false;
    if (connect && disconnect) {
        if (void* display = connect(nullptr)) {
            answers = true;
            disconnect(display);
        }
    }
    dlclose(library);
    return answers;
}
#endif

// Why no window can open here, in one plain line; nothing when one can. Without a display Qt
// aborts with a long text that blames the installation ("Reinstalling the application may fix
// this problem"), so the usual causes are told first: no display named, an X display that does
// not answer, a Wayland display without Qt's Wayland plugin. When only one of X and Wayland can
// open a window, Qt is told to use that one rather than try the other first.
std::optional<std::string> display_problem() {
#if defined(_WIN32) || defined(__APPLE__)
    return std::nullopt;
#else
    if (!environment("QT_QPA_PLATFORM").empty()) return std::nullopt;  // the user chose the platform
    const std::string x = environment("DISPLAY"), wayland = environment("WAYLAND_DISPLAY");
    if (x.empty() && wayland.empty()) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    std::vector<std::string> reasons;
    bool x_opens = false, wayland_opens = false;
    if (!x.empty()) {
        if (!has_platform_plugin("libqxcb"))
            reasons.push_back("DISPLAY is set but Qt's X11 platform plugin is not installed");
        else if (!(x_opens = x_display_answers(x)))
            reasons.push_back("no X display answers at DISPLAY=" + x);
    }
    if (!wayland.empty()) {
        if (!has_platform_plugin("libqwayland"))
            reasons.push_back("WAYLAND_DISPLAY is set but Qt's Wayland platform plugin is not installed (Debian package qt6-wayland)");
        else if (wayland.front() != '/' && environment("XDG_RUNTIME_DIR").empty())
            reasons.push_back("WAYLAND_DISPLAY is set but XDG_RUNTIME_DIR, the folder of its socket, is not");
        else if (!(wayland_opens = wayland_display_answers()))
            reasons.push_back("no Wayland compositor answers at WAYLAND_DISPLAY=" + wayland);
    }
    if (x_opens != wayland_opens) setenv("QT_QPA_PLATFORM", x_opens ? "xcb" : "wayland", 1);
    if (x_opens || wayland_opens) return std::nullopt;
    std::string line;
    for (const auto& reason : reasons) line += (line.empty() ? "" : "; ") + reason;
    return line;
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
    if (auto problem = display_problem()) {
        std::fprintf(stderr, "Ombrelis cannot open its window: %s.\n", problem->c_str());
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
