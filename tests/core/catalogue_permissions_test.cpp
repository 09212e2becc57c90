// A catalogue that was read-only for a while opens again once its permission is fixed.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "core/db.hpp"
#include "core/failures.hpp"
#include "core/store/catalogue.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::TempDir;

namespace {

// Runs `check` (which gives an empty text when all went well) as a user whom permissions bind: a
// child process without root's rights when the tests run as root, else this process.
std::string as_plain_user(const std::filesystem::path& folder, const std::function<std::string()>& check) {
    if (::geteuid() != 0) return check();
    ::chmod(folder.c_str(), 0777);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::string outcome = "could not drop root's rights";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            try {
                outcome = check();
            } catch (const std::exception& failure) {
                outcome = std::string("unexpected failure: ") + failure.what();
            }
        }
        [[maybe_unused]] auto written = ::write(pipe_ends[1], outcome.data(), outcome.size());
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string outcome;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return outcome;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 0777;
}

}  // namespace

TEST(CataloguePermissions, ReadOnlyIsRefusedWithoutLeavingSideFilesAndReopensOnceFixed) {
    TempDir dir;
    auto path = dir / "catalogue.sqlite3";
    auto outcome = as_plain_user(dir.path(), [&]() -> std::string {
        { Catalogue first(path); }
        ::chmod(path.c_str(), 0444);
        try {
            Catalogue refused(path);
            return "a read-only catalogue was opened";
        } catch (const OsError&) {
        }
        if (std::filesystem::exists(path.string() + "-shm")) return "a side file was made for a read-only catalogue";

        // Side files left read-only by an earlier reading, as SQLite makes them for a read-only file.
        {
            auto reader = db::Connection::open(path.string(), db::OpenMode::read_only);
            reader.exec("SELECT count(*) FROM sqlite_master");
            if (!std::filesystem::exists(path.string() + "-shm")) return "SQLite made no side file";
        }
        if ((mode_of(path.string() + "-shm") & 0200) != 0) return "the side file is not read-only";

        ::chmod(path.c_str(), 0644);
        Catalogue fixed(path);
        auto c = fixed.open_connection();
        c.exec("CREATE TABLE written(x)");
        return "";
    });
    EXPECT_EQ(outcome, "");
}

#endif
