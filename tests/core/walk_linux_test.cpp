// The inventory walk and the re-reaching of catalogued files on the real Linux layer: files
// swapped between the listing and the opening, mounts inside a source folder, trees deeper than
// the longest path, far-future times, and names holding characters that Windows reserves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <set>

#include "core/inventory.hpp"
#include "core/store/collections.hpp"
#include "core/store/roots.hpp"
#include "core/store/scan.hpp"
#include "core/store/search.hpp"
#include "core/windows/volumes.hpp"
#include "support/epub_builder.hpp"
#include "support/mounts.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::Mounts;
using ombrelis::testing::outcome;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The system's operations, with a hook run just before a listed file is opened: the moment at
// which something else may take the file's place.
class Swapping final : public Platform {
public:
    // Hook run with the folder's path joined to the listed name, just before that file is opened;
    // an empty function means nothing is swapped.
    std::function<void(const fs::path&)> before_open;

    // Every operation but open_folder goes straight to the system platform, so only files opened
    // through an open folder meet the hook.
    fs::path resolve(const fs::path& p) const override { return real().resolve(p); }
    FileStatus status(const fs::path& p, bool follow) const override { return real().status(p, follow); }
    std::vector<fs::path> list(const fs::path& f) const override { return real().list(f); }
    std::optional<MountPoint> mount_point(const fs::path& p) const override { return real().mount_point(p); }
    std::optional<std::string> volume_name(const MountPoint& m) const override { return real().volume_name(m); }
    fs::path through_volume(const std::string& v, const MountPoint& m, const std::string& r) const override {
        return real().through_volume(v, m, r);
    }
    bool show_in_folder(const fs::path& f) const override { return real().show_in_folder(f); }
    // The real open folder is wrapped, so any file opened through it, or through a folder opened
    // from it, passes the hook first.
    std::unique_ptr<OpenFolder> open_folder(const fs::path& f, const FileStatus& seen) const override {
        return std::make_unique<Folder>(*this, real().open_folder(f, seen));
    }

private:
    static const Platform& real() { return system_platform(); }
    // Wraps one open folder of the real layer and forwards everything to it, adding the hook only
    // before a file is opened.
    class Folder final : public OpenFolder {
    public:
        Folder(const Swapping& owner, std::unique_ptr<OpenFolder> inner) : owner_(owner), inner_(std::move(inner)) {}
        const fs::path& path() const override { return inner_->path(); }
        std::vector<fs::path> list() const override { return inner_->list(); }
        FileStatus status(const fs::path& n) const override { return inner_->status(n); }
        // Subfolders are wrapped too, so the hook runs at any depth of the walk.
        std::unique_ptr<OpenFolder> open_folder(const fs::path& n, const FileStatus& seen) const override {
            return std::make_unique<Folder>(owner_, inner_->open_folder(n, seen));
        }
        // The hook runs first, then the inner open gets the status seen at listing unchanged, so
        // whatever the hook does happens between the listing and the opening.
        std::FILE* open_file(const fs::path& n, const FileStatus& seen) const override {
            if (owner_.before_open) owner_.before_open(inner_->path() / n);
            return inner_->open_file(n, seen);
        }

    private:
        // Held by reference: the Swapping must outlive every folder it hands out.
        const Swapping& owner_;
        std::unique_ptr<OpenFolder> inner_;
    };
};

// Indexes the scan's entries by their key for lookup; if a key appeared twice, the later entry
// would win.
std::map<std::string, Entry> by_key(const Scan& scan) {
    std::map<std::string, Entry> out;
    for (const auto& [key, entry] : scan.entries) out[key] = entry;
    return out;
}

// Error lines as text, used only in failure messages.
std::vector<std::string> lines(const Scan& scan) {
    std::vector<std::string> out;
    for (const auto& line : scan.errors) out.push_back(line.str());
    return out;
}

// An EPUB whose package holds only this title, so the title found in the entry shows which file
// was actually read.
void write_book(const fs::path& path, const std::string& title) {
    ombrelis::testing::EpubSpec spec;
    spec.package.titles = {title};
    ombrelis::testing::write_epub(path, spec);
}

}  // namespace

TEST(LinuxWalk, OpensOnlyTheFileItListed) {
    TempDir dir;
    fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "Source");
    write_book(base / "Ailleurs.epub", "Hors de la source");
    // A named pipe outside the source; the companion is swapped for a link to it at the end, where
    // following the link would wait for a writer.
    ASSERT_EQ(::mkfifo((base / "tube").c_str(), 0600), 0);
    // An empty title marks a case where the file is changed under the walk and must be rejected.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> swap;  // given the listed file
        std::string title;                           // read when the file is still the one listed
    } cases[] = {
        {"unchanged", [](const fs::path&) {}, "Dune"},
        {"swapped for a link", [&](const fs::path& f) { fs::remove(f); fs::create_symlink(base / "Ailleurs.epub", f); }, ""},
        {"swapped for a pipe", [&](const fs::path& f) { fs::remove(f); ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, ""},
        {"replaced by another file", [&](const fs::path& f) { write_book(base / "autre.epub", "Autre"); fs::rename(base / "autre.epub", f); }, ""},
    };
    // Each case rebuilds the source from scratch, so a link or pipe left by the previous case
    // cannot leak into this one.
    for (const auto& c : cases) {
        fs::remove_all(base / "Source");
        write_book(base / "Source" / "Dune.epub", "Dune");
        Swapping platform;
        platform.before_open = c.swap;
        // The location is taken through the same platform, so the walk goes through the hooked
        // folders.
        Location source = locate(platform, base / "Source");
        // A walk that blocked on a pipe would never end: give it a few seconds, then free it.
        auto walk = std::async(std::launch::async, [&] { return inventory(platform, source, {}); });
        // Only the pipe case can block: opening a pipe for reading waits until a writer appears.
        if (walk.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // With a reader stuck on the pipe, a non-blocking open for writing succeeds and wakes
            // it, and the close gives it end of file; with no reader the open fails and nothing is
            // done.
            int fd = ::open((base / "Source" / "Dune.epub").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << c.what << ": the walk waited on the file";
            // The task uses platform and source by reference, so it must end before the next
            // iteration destroys them.
            walk.wait();
            continue;
        }
        Scan scan = walk.get();
        auto entries = by_key(scan);
        // The unchanged case: the book is recorded with the title read from it and nothing is
        // reported.
        if (!c.title.empty()) {
            ASSERT_TRUE(entries.count("Dune.epub")) << c.what;
            EXPECT_EQ(entries["Dune.epub"].title, c.title) << c.what;
            EXPECT_TRUE(scan.errors.empty()) << c.what;
            continue;
        }
        // Changed during the walk: not recorded, blocked, one error line; nothing read elsewhere.
        EXPECT_FALSE(entries.count("Dune.epub")) << c.what;
        EXPECT_TRUE(scan.is_blocked("Dune.epub")) << c.what;
        ASSERT_EQ(scan.errors.size(), 1u) << c.what;
        // Each error line is the key, an em dash, then the message text.
        EXPECT_EQ(scan.errors[0].str(),
                  "Dune.epub \u2014 " + msg("modifie_pendant_linventaire").str()) << c.what;
    }

    // The companion too: swapped for a link, it is not read and its books keep no value from it.
    fs::remove_all(base / "Source");
    // A book with a metadata.opf companion beside it; an empty title afterwards shows that no
    // value came from the companion.
    write_file(base / "Source" / "Fondation.mobi", "m");
    write_file(base / "Source" / "metadata.opf", ombrelis::testing::package_xml({}));
    Swapping platform;
    // Only the companion is swapped; the book itself is opened as it was listed.
    platform.before_open = [&](const fs::path& f) {
        if (f.filename() != "metadata.opf") return;
        fs::remove(f);
        fs::create_symlink(base / "tube", f);
    };
    // Called directly, with no timeout: if the link were followed to the pipe, the test would hang
    // here.
    Scan scan = inventory(platform, locate(platform, base / "Source"), {});
    EXPECT_EQ(by_key(scan).at("Fondation.mobi").title, "");
    ASSERT_EQ(scan.errors.size(), 1u);
    // rfind at position 0 checks only that the line starts with the companion's name and the dash;
    // the message itself is not pinned.
    EXPECT_EQ(scan.errors[0].str().rfind("metadata.opf \u2014 ", 0), 0u) << scan.errors[0].str();
}

TEST(LinuxWalk, NeverEntersAMountInsideTheSource) {
    // why_not gives a reason when mounts cannot be made here, and the test is skipped with it.
    if (std::string why = Mounts::why_not(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    fs::path base = fs::canonical(dir.path());
    Mounts mounts;
    write_file(base / "Source" / "Livres" / "a.txt", "a");
    write_file(base / "Ailleurs" / "b.txt", "b");
    // The same file system shown again inside the source (one file, two places), and another.
    mounts.bind(base / "Source" / "Livres", base / "Source" / "Encore");
    mounts.bind(base / "Ailleurs", base / "Source" / "Lié");
    mounts.tmpfs(base / "Source" / "Mémoire");
    write_file(base / "Source" / "copie.txt", "");
    // A single file can be a mount point too: copie.txt had to exist first to take the bind.
    mounts.bind(base / "Source" / "Livres" / "a.txt", base / "Source" / "copie.txt");
    // Written after the tmpfs is mounted, so c.txt lives on the tmpfs, not on the source's file
    // system.
    write_file(base / "Source" / "Mémoire" / "c.txt", "c");
    Scan scan = inventory(locate(base / "Source"), {});
    std::set<std::string> keys;
    for (const auto& [key, entry] : scan.entries) keys.insert(key);
    // Keys use a backslash between levels; none of the four mount points is entered, so nothing
    // beneath them is listed.
    EXPECT_EQ(keys, (std::set<std::string>{"Livres", "Livres\\a.txt"}));
    EXPECT_EQ(scan.blocked, (std::set<std::string>{"Encore", "Lié", "Mémoire", "copie.txt"}));
    // The message is only built when the check fails, that is when there is at least one error
    // line, so index 0 exists.
    EXPECT_TRUE(scan.errors.empty()) << lines(scan)[0];

    // A file system mounted over a catalogued folder afterwards: its files are not the
    // catalogue's, whatever their names.
    auto root = locate(base / "Source");
    write_file(base / "Source" / "Livres" / "SF" / "dune.epub", "epub");
    // outcome renders the call as text: "ok" when it returns normally, "error" and the message key
    // when it fails.
    EXPECT_EQ(outcome([&] { verified_file(root.path, root.volume, root.relative, "Livres\\SF\\dune.epub"); }), "ok");
    // A new file system over an already catalogued folder: the file found there has the same name
    // but is not the catalogued one.
    mounts.tmpfs(base / "Source" / "Livres" / "SF");
    write_file(base / "Source" / "Livres" / "SF" / "dune.epub", "autre");
    EXPECT_EQ(outcome([&] { verified_file(root.path, root.volume, root.relative, "Livres\\SF\\dune.epub"); }),
              "error le_chemin_passe_desormais_par_un_lien");
    // A file-level bind over a catalogued file is refused in the same way as a folder mount.
    mounts.bind(base / "Ailleurs" / "b.txt", base / "Source" / "Livres" / "a.txt");
    EXPECT_EQ(outcome([&] { verified_file(root.path, root.volume, root.relative, "Livres\\a.txt"); }),
              "error le_chemin_passe_desormais_par_un_lien");
}

// A btrfs subvolume has a device number of its own, yet it is a folder of the same volume, not a
// mount: it is walked, and its files are reached again.
TEST(LinuxWalk, WalksIntoBtrfsSubvolumes) {
    if (std::string why = Mounts::why_not(); !why.empty()) GTEST_SKIP() << why;
    // Formatting the image needs mkfs.btrfs; without it there is no subvolume to walk.
    if (!Mounts::can_format("btrfs")) GTEST_SKIP() << "mkfs.btrfs is not installed";
    TempDir dir;
    fs::path base = fs::canonical(dir.path());
    Mounts mounts;
    Mounts::format(base / "disk.img", "btrfs");
    fs::path disk = base / "disk";
    // The image is mounted at disk, so the volume root is the btrfs file system itself.
    mounts.image(base / "disk.img", disk);
    // One subvolume at the volume's top level and one nested under an ordinary folder.
    Mounts::subvolume(disk / "Films");
    write_file(disk / "Films" / "f.mkv", "film");
    write_file(disk / "Livres" / "a.txt", "a");
    Mounts::subvolume(disk / "Livres" / "Série");
    write_file(disk / "Livres" / "Série" / "s.txt", "s");
    // A mount inside the volume stays out of the walk.
    mounts.tmpfs(disk / "Livres" / "Mémoire");
    write_file(disk / "Livres" / "Mémoire" / "m.txt", "m");

    Location root = locate(disk);
    Scan scan = inventory(root, {});
    std::set<std::string> keys;
    for (const auto& [key, entry] : scan.entries) keys.insert(key);
    // Both subvolumes appear as plain folders with their files, despite their own device numbers.
    EXPECT_EQ(keys, (std::set<std::string>{"Films", "Films\\f.mkv", "Livres", "Livres\\a.txt", "Livres\\Série",
                                           "Livres\\Série\\s.txt"}));
    // The tmpfs mount point is blocked, and m.txt beneath it is never listed.
    EXPECT_EQ(scan.blocked, (std::set<std::string>{"Livres\\Mémoire"}));
    EXPECT_TRUE(scan.errors.empty()) << lines(scan)[0];
    EXPECT_EQ(outcome([&] { verified_file(root.path, root.volume, root.relative, "Livres\\Série\\s.txt"); }), "ok");
    // The file under the tmpfs is refused even though it exists at that path.
    EXPECT_EQ(outcome([&] { verified_file(root.path, root.volume, root.relative, "Livres\\Mémoire\\m.txt"); }),
              "error le_chemin_passe_desormais_par_un_lien");
}

TEST(LinuxWalk, TreesDeeperThanTheLongestPath) {
    TempDir dir;
    fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "Source");
    // 200 levels of 30-character names: about 6200 bytes, beyond PATH_MAX (4096).
    const std::string name(30, 'd');
    // The tree is built through descriptors with mkdirat and openat, because a full path beyond
    // PATH_MAX cannot be handed to mkdir.
    int fd = ::open((base / "Source").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 200; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        // The parent is closed before the check, so a failed open leaks no descriptor.
        int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    int file = ::openat(fd, "fond.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "fond", 4), 4);
    ::close(file);
    ::close(fd);

    Scan scan = inventory(locate(base / "Source"), {});
    EXPECT_TRUE(scan.errors.empty()) << lines(scan)[0];
    EXPECT_TRUE(scan.blocked.empty());
    // 200 folders plus the one file.
    ASSERT_EQ(scan.entries.size(), 201u);
    // The deepest file is the last entry.
    EXPECT_EQ(scan.entries.back().second.name, "fond.txt");
    EXPECT_EQ(scan.entries.back().second.size, 4);
    // 200 folder names and the file name are joined by 200 backslashes.
    EXPECT_EQ(std::count(scan.entries.back().first.begin(), scan.entries.back().first.end(), '\\'), 200);
    fs::remove_all(base / "Source");
}

TEST(LinuxWalk, TimesBeyondTheRangeAreHeldAtIt) {
    // Seconds and nanoseconds are combined into a single count of nanoseconds: 1 s and 5 ns give 1
    // 000 000 005.
    EXPECT_EQ(saturated_nanoseconds(1, 5), 1'000'000'005);
    EXPECT_EQ(saturated_nanoseconds(-1, 0), -1'000'000'000);
    // 13 569 465 600 s times 10^9 is about 1.36e19, beyond the int64 limit of about 9.22e18, so
    // the value is held at the maximum.
    EXPECT_EQ(saturated_nanoseconds(13'569'465'600, 0), std::numeric_limits<std::int64_t>::max());  // 2400
    EXPECT_EQ(saturated_nanoseconds(-13'569'465'600, 0), std::numeric_limits<std::int64_t>::min());

    TempDir dir;
    write_file(dir / "Source" / "futur.txt", "f");
    write_file(dir / "Source" / "passé.txt", "p");
    // utimensat takes two times, access then modification; both are set the same.
    struct timespec future[2] = {{13'569'465'600, 0}, {13'569'465'600, 0}};  // the year 2400
    struct timespec past[2] = {{-13'569'465'600, 0}, {-13'569'465'600, 0}};  // the year 1540
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "Source" / "futur.txt").c_str(), future, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "Source" / "passé.txt").c_str(), past, 0), 0);
    struct stat st {};
    ::stat((dir / "Source" / "futur.txt").c_str(), &st);
    // If the file system clamped the time, reading it back differs and the far-future check means
    // nothing.
    if (st.st_mtim.tv_sec != future[1].tv_sec) GTEST_SKIP() << "this file system cannot hold the year 2400";
    auto entries = by_key(inventory(locate(dir / "Source"), {}));
    EXPECT_EQ(entries.at("futur.txt").modified, std::numeric_limits<std::int64_t>::max());
    ::stat((dir / "Source" / "passé.txt").c_str(), &st);
    // A time before 1970 may not be stored either; it is checked only when it was.
    if (st.st_mtim.tv_sec == past[1].tv_sec) {
        EXPECT_EQ(entries.at("passé.txt").modified, std::numeric_limits<std::int64_t>::min());
    }
}

// Each character that Windows reserves is stored as U+F000 plus its code: a backslash (0x5C)
// becomes U+F05C, a colon (0x3A) U+F03A, a tab (0x09) U+F009.
TEST(LinuxWalk, NamesWithCharactersThatWindowsReserves) {
    struct Case {
        const char* native;
        const char* stored;
    } cases[] = {
        {"back\\slash.txt", "back\uF05Cslash.txt"},
        {"system-systemd\\x2dcryptsetup.slice", "system-systemd\uF05Cx2dcryptsetup.slice"},
        {"10:30 <a|b> \"q\"?*", "10\uF03A30 \uF03Ca\uF07Cb\uF03E \uF022q\uF022\uF03F\uF02A"},
        {"tab\there", "tab\uF009here"},
        {"plain é \uF05C.txt", "plain é \uF05C.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stored_name(c.native), c.stored) << c.native;
        // Going back turns every U+F05C into a backslash, so a name already holding U+F05C on disk
        // does not come back as it was.
        EXPECT_EQ(original_name(c.stored), std::string(c.native) == "plain é \uF05C.txt" ? "plain é \\.txt" : c.native);
    }
    // The shown key turns the stored character back into a backslash, the same character that
    // separates levels.
    EXPECT_EQ(shown_key("a\\back\uF05Cslash.txt"), "a\\back\\slash.txt");

    // Through the walk, the re-reaching of a file and the locating of a folder.
    TempDir dir;
    fs::path base = fs::canonical(dir.path());
    // Two different files that only the mapping tells apart: one name holding a backslash, and
    // slash.txt inside a folder named back.
    write_file(base / "Source" / "back\\slash.txt", "one");
    write_file(base / "Source" / "back" / "slash.txt", "two");
    write_file(base / "Source" / "dossier\\à" / "x.txt", "three");
    Scan scan = inventory(locate(base / "Source"), {});
    EXPECT_TRUE(scan.errors.empty()) << lines(scan)[0];
    EXPECT_TRUE(scan.blocked.empty());
    auto entries = by_key(scan);
    EXPECT_EQ(entries.at("back\uF05Cslash.txt").size, 3);
    EXPECT_EQ(entries.at("back\uF05Cslash.txt").name, "back\uF05Cslash.txt");
    EXPECT_EQ(entries.at("back\\slash.txt").size, 3);
    // The folder's backslash is stored as U+F05C, while the backslash before x.txt separates
    // levels.
    EXPECT_EQ(entries.at("dossier\uF05C\u00e0\\x.txt").size, 5);

    auto root = locate(base / "Source");
    // Each stored key re-reaches its own file: both are 3 bytes, and either one would do if the
    // keys were confused.
    EXPECT_EQ(verified_file(root.path, root.volume, root.relative, "back\uF05Cslash.txt").status.size, 3);
    EXPECT_EQ(verified_file(root.path, root.volume, root.relative, "back\\slash.txt").status.size, 3);
    // The path handed to the file manager carries the real backslash of the name on disk.
    EXPECT_EQ(explorer_target(root.path, root.volume, root.relative, "dossier\uF05C\u00e0\\x.txt"),
              base / "Source" / "dossier\\à" / "x.txt");
    auto folder = locate(base / "Source" / "dossier\\à");
    // The last 19 bytes: "Source\" is 7, "dossier" 7, U+F05C 3 bytes in UTF-8 and "à" 2.
    EXPECT_EQ(folder.relative.substr(folder.relative.size() - 19), "Source\\dossier\uF05C\u00e0");
    // Verifying the located folder leads back to its path on disk.
    EXPECT_EQ(verify(folder.path, folder.volume, folder.relative).path, base / "Source" / "dossier\\à");
}

// Such a name keeps its root complete, and the lists show it as it is on disk.
TEST(LinuxWalk, ReservedCharactersSynchroniseAndShowAsOnDisk) {
    ombrelis::testing::load_project_messages();
    TempDir dir;
    fs::path base = fs::canonical(dir.path());
    write_file(base / "Source" / "system-systemd\\x2dcryptsetup.slice", "unit");
    write_file(base / "Source" / "dossier\\à" / "x.txt", "three");
    Catalogue cat(base / "Carvenne" / "catalogue.sqlite3");
    auto collection = create_collection(cat, "Unités");
    auto root = add_root(cat, collection, base / "Source");
    // A full synchronisation of the collection, whose error lines are read below.
    Summary summary = synchronize(cat, collection);
    EXPECT_TRUE(summary.errors.empty()) << summary.errors[0].str();
    // The root stays available: the reserved characters do not leave it incomplete.
    EXPECT_EQ(roots(cat, collection).front().state, "available");

    auto folders = directories(cat, root, "");
    ASSERT_EQ(folders.size(), 1u);
    // The folder is shown by its name on disk, while its relative value is the stored key.
    EXPECT_EQ(folders[0].name, "dossier\\à");
    EXPECT_EQ(folders[0].relative, "dossier\uF05C\u00e0");  // the stored key, handed back to the store
    SearchArgs args;
    args.collection = collection;
    std::set<std::string> shown;
    for (const auto& row : search(cat, args)) {
        shown.insert(row.name + " " + row.full_path);
        // Each row found by the search is re-reached from the values it carries and is a regular
        // file.
        EXPECT_EQ(verified_file(row.root_path, row.volume, row.root_relative, row.relative).status.type,
                  FileType::regular);
    }
    // Names and full paths in the results are shown with the backslashes they have on disk.
    EXPECT_EQ(shown, (std::set<std::string>{
                         "system-systemd\\x2dcryptsetup.slice " + (base / "Source" / "system-systemd\\x2dcryptsetup.slice").string(),
                         "x.txt " + (base / "Source" / "dossier\\à" / "x.txt").string()}));
}
