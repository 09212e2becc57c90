// The Windows platform layer on the system itself: real folders, handles and volumes. On the
// build machines it runs under Wine, which does not model everything; those checks say so and
// skip.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/duplicates/duplicates.hpp"
#include "core/windows/platform.hpp"
#include "core/windows/volumes.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Wine's ntdll exports wine_get_version. Its presence is used only to skip checks that Wine does
// not model.
bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Gives the narrow literal's bytes to path as char8_t, so they are read as UTF-8 rather than in
// the active code page.
fs::path u8(const char* text) { return fs::path(reinterpret_cast<const char8_t*>(text)); }

// Reads until fread returns 0 and then closes the file, so callers must not close it again.
std::string read_all(std::FILE* file) {
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
    std::fclose(file);
    return out;
}

}  // namespace

TEST(WindowsPlatform, ResolvesReadsAndListsRealFolders) {
    TempDir dir;
    write_file(dir / "Livres" / u8("été – 𝄞.epub"), "abc");
    const Platform& platform = system_platform();

    fs::path folder = platform.resolve(dir / "Livres");
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_TRUE(fs::equivalent(folder, dir / "Livres"));
    EXPECT_NE(folder.wstring().rfind(L"\\\\?\\", 0), 0u) << "the long-path prefix is dropped";

    FileStatus folder_status = platform.status(folder, false);
    EXPECT_EQ(folder_status.type, FileType::folder);
    EXPECT_TRUE(folder_status.attributes & FILE_ATTRIBUTE_DIRECTORY_BIT);

    auto names = platform.list(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], u8("été – 𝄞.epub"));
    FileStatus file = platform.status(folder / names[0], false);
    EXPECT_EQ(file.type, FileType::regular);
    EXPECT_EQ(file.size, 3);
    EXPECT_EQ(file.volume_serial, folder_status.volume_serial);
    EXPECT_NE(file.file_index, folder_status.file_index);
    // modified counts nanoseconds since 1970. 600'000'000'000 ns is a 600-second tolerance around
    // now.
    std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LT(std::llabs(file.modified - now), 600'000'000'000LL) << "modification time in ns since 1970";

    // The duplicate check's own handle reads the same numbers as the walk.
    ombrelis::OpenFile opened(folder / names[0]);
    FileStatus by_handle = opened.status();
    EXPECT_TRUE(same_file(by_handle, file));
    EXPECT_EQ(by_handle.modified, file.modified);
    EXPECT_EQ(by_handle.size, file.size);

    EXPECT_TRUE(platform.list(platform.resolve(dir / "Livres")).size() == 1);
    fs::create_directory(dir / "vide");
    EXPECT_TRUE(platform.list(dir / "vide").empty());
}

TEST(WindowsPlatform, FailuresCarryTheNumberClassAndTheSystemsText) {
    TempDir dir;
    const Platform& platform = system_platform();
    struct Case {
        fs::path path;
        ErrorClass expected;
    } cases[] = {{dir / "absent", ErrorClass::not_found}, {dir / "absent" / "dessous", ErrorClass::not_found}};
    for (const auto& c : cases) {
        try {
            // Both an absent leaf and a path below an absent folder have to be classed not_found.
            // what() has to carry "[WinError N]", where N is code().
            platform.resolve(c.path);
            ADD_FAILURE() << c.path.string() << " resolved";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.error_class(), c.expected) << e.what();
            EXPECT_NE(std::string(e.what()).find("[WinError " + std::to_string(e.code()) + "]"), std::string::npos)
                << e.what();
        }
    }

    // A file another program holds without sharing: the duplicate check's reader says so with the
    // number, in the same form as the walk.
    write_file(dir / "pris.txt", "x");
    // Share mode 0 keeps any other open out while this handle lives. OpenFile then fails with
    // ERROR_SHARING_VIOLATION, whose number 32 has to appear in the text.
    HANDLE held = CreateFileW((dir / "pris.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        ombrelis::OpenFile file(dir / "pris.txt");
        ADD_FAILURE() << "opened a file held without sharing";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.code(), ERROR_SHARING_VIOLATION);
        std::string text = e.what();
        EXPECT_NE(text.find("[WinError 32]"), std::string::npos) << text;
    }
    CloseHandle(held);
}

TEST(WindowsPlatform, OpenedEntriesMustStillBeTheOnesListed) {
    TempDir dir;
    write_file(dir / "Source" / "livre.epub", "premier");
    write_file(dir / "Source" / "autre.epub", "second");
    fs::create_directories(dir / "Source" / "Sous");
    const Platform& platform = system_platform();
    fs::path source = platform.resolve(dir / "Source");

    // The statuses passed to open_file and open_folder are the ones seen when listing. Each open
    // has to throw ChangedDuringWalk when the name now refers to a different entry.
    auto folder = platform.open_folder(source, platform.status(source, false));
    FileStatus seen = folder->status("livre.epub");
    EXPECT_EQ(read_all(folder->open_file("livre.epub", seen)), "premier");
    FileStatus sub = folder->status("Sous");
    EXPECT_NO_THROW(folder->open_folder("Sous", sub));

    // Another file renamed over the listed one, and a file where the folder was.
    fs::rename(dir / "Source" / "autre.epub", dir / "Source" / "livre.epub");
    EXPECT_THROW(folder->open_file("livre.epub", seen), ChangedDuringWalk);
    fs::remove(dir / "Source" / "Sous");
    write_file(dir / "Source" / "Sous", "plus un dossier");
    EXPECT_THROW(folder->open_folder("Sous", sub), ChangedDuringWalk);
    // Sous is now a regular file, so opening it as a file with the old folder status must fail
    // too.
    EXPECT_THROW(folder->open_file("Sous", sub), ChangedDuringWalk);
}

TEST(WindowsPlatform, FoldersAreLocatedOnTheirVolume) {
    TempDir dir;
    fs::create_directories(dir / "Livres");
    const Platform& platform = system_platform();
    fs::path folder = platform.resolve(dir / "Livres");
    // The mount path ends in a backslash and must be a prefix of the folder. The final backslash
    // is dropped before the starts-with test.
    auto mount = platform.mount_point(folder);
    ASSERT_TRUE(mount);
    std::wstring top = mount->path.wstring();
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.back(), L'\\');
    EXPECT_EQ(folder.wstring().rfind(top.substr(0, top.size() - 1), 0), 0u) << "the mount point holds the folder";

    auto volume = platform.volume_name(*mount);
    if (!volume && under_wine()) GTEST_SKIP() << "Wine gives this drive no volume GUID path";
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->rfind("\\\\?\\Volume{", 0), 0u) << *volume;
    EXPECT_EQ(volume->back(), '\\');

    Location location = locate(dir / "Livres");
    // locate gives the volume path in lower case, unlike volume_name's "Volume{". The relative
    // part ends in the folder name.
    EXPECT_EQ(location.volume.rfind("\\\\?\\volume{", 0), 0u) << "lower case";
    EXPECT_TRUE(location.relative.ends_with("\\Livres")) << location.relative;

    // Every read below a source folder goes through its volume GUID path.
    FileStatus direct = platform.status(folder, false);
    FileStatus through_volume;
    // The catch is here only to skip under Wine. Anywhere else, the failure is rethrown.
    try {
        through_volume = platform.status(location.scan_path(), false);
    } catch (const PlatformError& e) {
        if (under_wine()) GTEST_SKIP() << "Wine names the drive's volume but opens nothing through its GUID path: " << e.what();
        throw;
    }
    EXPECT_TRUE(same_file(through_volume, direct)) << location.scan_path().string();
}
