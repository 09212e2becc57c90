// Widget tests need one QApplication for the whole run; offscreen so they need no display.
#include <QApplication>
#include <gtest/gtest.h>
#include <cstdlib>

#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
    using ombrelis::testing::set_env;
#ifdef _WIN32
    // Windows' Qt here has no offscreen platform (it needs FreeType): its own, on a display.
    if (!std::getenv("QT_QPA_PLATFORM")) set_env("QT_QPA_PLATFORM", "windows");
#else
    if (!std::getenv("QT_QPA_PLATFORM")) set_env("QT_QPA_PLATFORM", "offscreen");
#endif
    // A catalogue without a stored language starts in the system's: the tests, in French,
    // whatever the machine's language.
    ombrelis::testing::unset_env("LANGUAGE");
    set_env("LC_ALL", "C.UTF-8");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
