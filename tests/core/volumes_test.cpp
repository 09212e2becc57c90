// Source folders on volumes: the scenarios against scripted volumes, then the Linux platform.
#include <gtest/gtest.h>
#ifdef __linux__
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>

#include "core/windows/mountinfo.hpp"
#include "core/windows/platform.hpp"
#include "core/windows/volumes.hpp"
#include "support/links.hpp"
#include "support/fake_volumes.hpp"
#include "support/mounts.hpp"
#include "support/outcome.hpp"
#include "support/temp_dir.hpp"

using ombrelis::testing::make_link;

using namespace ombrelis;
using ombrelis::testing::FakeVolumes;
using ombrelis::testing::Mounts;
using ombrelis::testing::outcome;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Two disks and a share: E: holds Livres (with a book), SF below it, a file "note.txt"; the
// second disk has an Autres folder; the share is mounted as Z:.
struct World {
    // Declared before `fake` because members are built in declaration order and `fake` is built
    // from `dir.path()`; swapping them would hand FakeVolumes a path that does not exist yet.
    TempDir dir;
    FakeVolumes fake{dir.path()};
    // Each add_volume call returns a fresh volume identifier string; `disk`, `other` and `share`
    // are therefore distinct, and the scenarios compare them to the `volume` field that locate and
    // verify report.
    std::string disk = fake.add_volume();
    std::string other = fake.add_volume();
    // A volume flagged as network: locating a folder on it ends in "relocate
    // volume_non_identifiable_relocalisez_la_source" instead of a Location.
    std::string share = fake.add_volume(/*network=*/true);
    // Only a path for now; E: shows nothing until the constructor mounts `disk` on it.
    fs::path e = fake.drive("E");
    World() {
        // write_file creates Livres and SF on the way, so this one call builds the folders that
        // every scenario locates.
        write_file(fake.contents(disk) / "Livres" / "SF" / "dune.epub", "epub");
        write_file(fake.contents(disk) / "note.txt", "note");
        fs::create_directories(fake.contents(other) / "Autres");
        fs::create_directories(fake.contents(share) / "Partage");
        // Mounted after the contents are written; from here on `e / "Livres"` resolves through the
        // fake into `contents(disk) / "Livres"`.
        fake.mount(e, disk);
        fake.mount(fake.drive("Z"), share);
    }
};

}  // namespace

// Stored relative paths always use backslashes whatever the platform; "." and "" both stand for
// the volume root, give no components, and turn into an empty native path.
TEST(Volumes, StoredPaths) {
    EXPECT_EQ(stored_components("."), std::vector<std::string>{});
    EXPECT_EQ(stored_components(""), std::vector<std::string>{});
    EXPECT_EQ(stored_components("Livres\\SF\\a b.epub"), (std::vector<std::string>{"Livres", "SF", "a b.epub"}));
    EXPECT_EQ(join_stored({"Livres", "SF"}), "Livres\\SF");
    EXPECT_EQ(native_relative("Livres\\SF"), fs::path("Livres") / "SF");
    EXPECT_EQ(native_relative("."), fs::path());
}

// Each listed Windows code must land in its class; the last group shows codes that fit neither
// missing nor unavailable falling into `other`.
TEST(Volumes, ErrorClasses) {
    for (unsigned long code : {2ul, 3ul, 15ul, 18ul, 53ul, 67ul, 161ul, 206ul})
        EXPECT_EQ(windows_error_class(code), ErrorClass::not_found) << code;
    for (unsigned long code : {21ul, 55ul, 1167ul}) EXPECT_EQ(windows_error_class(code), ErrorClass::unavailable) << code;
    for (unsigned long code : {5ul, 32ul, 1ul}) EXPECT_EQ(windows_error_class(code), ErrorClass::other) << code;
    // errno values map into the same three classes, so callers can classify failures the same way
    // on both platforms.
    EXPECT_EQ(errno_class(ENOENT), ErrorClass::not_found);
    EXPECT_EQ(errno_class(ENOTDIR), ErrorClass::not_found);
#ifdef ENOMEDIUM
    EXPECT_EQ(errno_class(ENOMEDIUM), ErrorClass::unavailable);
#endif
    EXPECT_EQ(errno_class(EIO), ErrorClass::unavailable);
    EXPECT_EQ(errno_class(EACCES), ErrorClass::other);
}

TEST(Volumes, LocateScenarios) {
    World w;
    // locate returns the folder as the user sees it (`path`), the identity of its volume, the path
    // stored relative to that volume, and via scan_path where the contents are really read, which
    // for the fake is its contents folder.
    auto located = locate(w.fake, w.e / "Livres");
    EXPECT_EQ(located.path, w.e / "Livres");
    EXPECT_EQ(located.volume, w.disk);
    EXPECT_EQ(located.relative, "Livres");
    EXPECT_EQ(located.scan_path(), w.fake.contents(w.disk) / "Livres");
    // The identifier must come out lower-cased so stored identities compare equal however the
    // system spells them.
    EXPECT_EQ(w.disk.substr(0, 12), "\\\\?\\volume{0");  // lower-cased from the system's "Volume{"

    // The drive root itself is stored as "." and scanned from the top of the volume's contents.
    auto top = locate(w.fake, w.e);
    EXPECT_EQ(top.relative, ".");
    EXPECT_EQ(top.scan_path(), w.fake.contents(w.disk));

    // A disk mounted in a folder of another drive.
    w.fake.mount(w.e / "Livres" / "SF" / "disque", w.other);
    // The mount-point folder must exist on the first disk too; locate then puts the deeper path on
    // `other` with relative "Autres", while a path that stops above the mount point stays on
    // `disk`.
    fs::create_directories(w.fake.contents(w.disk) / "Livres" / "SF" / "disque");
    auto mounted = locate(w.fake, w.e / "Livres" / "SF" / "disque" / "Autres");
    EXPECT_EQ(mounted.volume, w.other);
    EXPECT_EQ(mounted.relative, "Autres");
    EXPECT_EQ(locate(w.fake, w.e / "Livres" / "SF").relative, "Livres\\SF");

    // Chosen through links: located at the target, on the same or another volume.
    OMBRELIS_SKIP_WITHOUT_LINKS();
    // make_link takes the target first and the link second: "raccourci" on the disk's root points
    // at Livres/SF.
    make_link(w.fake.contents(w.disk) / "Livres" / "SF", w.fake.contents(w.disk) / "raccourci");
    make_link(w.fake.contents(w.other) / "Autres", w.fake.contents(w.disk) / "ailleurs");
    // The link is followed: the reported path and relative are those of the target, so the stored
    // source never goes through the link.
    auto through = locate(w.fake, w.e / "raccourci");
    EXPECT_EQ(through.path, w.e / "Livres" / "SF");
    EXPECT_EQ(through.relative, "Livres\\SF");
    // A link to another volume is located on the target's volume, not on the volume holding the
    // link.
    auto elsewhere = locate(w.fake, w.e / "ailleurs");
    EXPECT_EQ(elsewhere.volume, w.other);
    EXPECT_EQ(elsewhere.relative, "Autres");

    // One failure scenario: `setup` tunes the fake before the call, `expected` is the outcome
    // string, category then message key.
    struct Case {
        const char* what;
        std::function<void()> setup;
        fs::path folder;
        std::string expected;
    };
    // F: is never mounted here, so any path under it has no volume.
    fs::path f = w.fake.drive("F");
    std::vector<Case> cases = {
        {"missing folder", [] {}, w.e / "Absent", "offline le_dossier_source_est_introuvable"},
        {"a file", [] {}, w.e / "note.txt", "offline le_dossier_source_est_introuvable"},
        {"drive not mounted", [] {}, f / "Livres", "offline le_dossier_source_est_introuvable"},
        {"card reader without a card", [&] { w.fake.answer(w.e, ombrelis::testing::NO_MEDIUM); }, w.e / "Livres",
         "offline le_volume_est_indisponible"},
        {"device gone", [&] { w.fake.answer(w.e, ENODEV); }, w.e / "Livres", "offline le_volume_est_indisponible"},
        {"not found comes first", [&] { w.fake.answer(w.e, ENOENT); }, w.e / "Livres",
         "offline le_dossier_source_est_introuvable"},
        {"network share", [] {}, w.fake.drive("Z") / "Partage",
         "relocate volume_non_identifiable_relocalisez_la_source"},
    };
    // The answer on E: is reset to 0 after each case; without that, NO_MEDIUM or ENODEV set by one
    // case would still be in force for the next, including the missing-folder cases.
    for (const auto& c : cases) {
        c.setup();
        EXPECT_EQ(outcome([&] { locate(w.fake, c.folder); }), c.expected) << c.what;
        w.fake.answer(w.e, 0);
    }
    // Any other failure: "error" with the system's own text.
    w.fake.answer(w.e / "Livres", EACCES);
    // Failures outside the missing and unavailable classes come through as "error" with the path
    // and the system's message, e.g. "error text:<E:\\Livres>: " followed by strerror(EACCES).
    EXPECT_EQ(outcome([&] { locate(w.fake, w.e / "Livres"); }),
              "error text:" + (w.e / "Livres").string() + ": " + std::strerror(EACCES));
}

TEST(Volumes, VerifyScenarios) {
    World w;
    auto stored = locate(w.fake, w.e / "Livres");
    fs::path f = w.fake.drive("F");
    // Returns "ok" only when verify succeeds, and then also checks that the returned identity is
    // the stored one and the returned path is `at` as passed, not the stored path.
    auto verify_stored = [&](const fs::path& at) {
        return outcome([&] {
            auto again = verify(w.fake, at, stored.volume, stored.relative);
            EXPECT_EQ(again.volume, stored.volume);
            EXPECT_EQ(again.path, at);
        });
    };
    EXPECT_EQ(verify_stored(w.e / "Livres"), "ok");

    // The right disk at F: while E: is gone: offline at E:, accepted at F: (relocation).
    w.fake.unmount(w.e);
    // The same disk now appears at F: while E: has nothing mounted.
    w.fake.mount(f, w.disk);
    EXPECT_EQ(verify_stored(w.e / "Livres"), "offline le_dossier_source_est_introuvable");
    // Same volume, same relative folder, another drive letter: accepted, and the location follows
    // the new path.
    EXPECT_EQ(verify_stored(f / "Livres"), "ok");

    // E: now holds another disk without that folder: the volume changed.
    w.fake.mount(w.e, w.other);
    // A different volume at E: without Livres is reported as a volume change, not as a missing
    // folder.
    EXPECT_EQ(verify_stored(w.e / "Livres"), "relocate le_volume_a_change_relocalisez_le_dossier");
    // ... also when the missing folder is deeper than the first parent.
    EXPECT_EQ(outcome([&] { verify(w.fake, w.e / "Livres" / "SF", stored.volume, "Livres\\SF"); }),
              "relocate le_volume_a_change_relocalisez_le_dossier");
    // ... and with the same folder name on it: another volume's folder.
    fs::create_directories(w.fake.contents(w.other) / "Livres");
    // With a Livres folder on `other`, the folder exists at the stored path but belongs to another
    // volume: a source change, with its own key.
    EXPECT_EQ(verify_stored(w.e / "Livres"), "relocate la_source_a_change_relocalisez_le_dossier");

    // The right disk back at E:, without the folder: offline, not a volume change.
    w.fake.mount(w.e, w.disk);
    // The right volume is back but Livres is renamed away: the folder is offline, since the volume
    // still matches.
    fs::rename(w.fake.contents(w.disk) / "Livres", w.fake.contents(w.disk) / "Rangés");
    EXPECT_EQ(verify_stored(w.e / "Livres"), "offline le_dossier_source_est_introuvable");
    // The stored path now leads elsewhere on the same volume through a link.
    fs::create_directories(w.fake.contents(w.disk) / "Autre");
    OMBRELIS_SKIP_WITHOUT_LINKS();
    // Livres becomes a link to Autre on the same volume; the stored path resolves to another
    // folder, which counts as a source change.
    make_link(w.fake.contents(w.disk) / "Autre", w.fake.contents(w.disk) / "Livres");
    EXPECT_EQ(verify_stored(w.e / "Livres"), "relocate la_source_a_change_relocalisez_le_dossier");
    // Undoes the link and renames Rangés back so the checks below see the original Livres folder
    // again.
    fs::remove(w.fake.contents(w.disk) / "Livres");
    fs::rename(w.fake.contents(w.disk) / "Rangés", w.fake.contents(w.disk) / "Livres");

    // A card reader without its card: its own offline message; other failures pass unchanged.
    w.fake.answer(w.e, ombrelis::testing::NO_MEDIUM);
    // NO_MEDIUM on the drive yields the unavailable message rather than the missing-folder one.
    EXPECT_EQ(verify_stored(w.e / "Livres"), "offline le_volume_est_indisponible");
    w.fake.answer(w.e, EACCES);
    // Only the prefix is compared, since the rest carries the system's own text.
    EXPECT_EQ(verify_stored(w.e / "Livres").substr(0, 11), "error text:");
    // With the answer cleared the stored source verifies again, showing the earlier steps left
    // nothing behind.
    w.fake.answer(w.e, 0);
    EXPECT_EQ(verify_stored(w.e / "Livres"), "ok");
}

// Removable drives as Linux mounts them: folders of the system volume hold the mount points, and
// stay behind, empty, when the drive is unplugged (or go, removed by the desktop's automounter).
TEST(Volumes, UnpluggedDrivesInMountFolders) {
    TempDir dir;
    FakeVolumes fake{dir.path()};
    // Three volumes: `system` holds the mount folders, `stick` is the removable drive, `other` a
    // second disk that can take its place.
    std::string system = fake.add_volume();
    std::string stick = fake.add_volume();
    std::string other = fake.add_volume();
    // `top` is mounted from the system volume, so usb_a and media/ana/STICK below it are folders
    // of the system volume until something is mounted over them.
    fs::path top = dir.path() / "mounts" / "linux";
    fake.mount(top, system);
    fs::create_directories(fake.contents(system) / "usb_a");
    fs::create_directories(fake.contents(system) / "media" / "ana" / "STICK");
    fs::create_directories(fake.contents(stick) / "Livres");
    fs::create_directories(fake.contents(other) / "Livres");
    struct Root {
        fs::path path;
        std::string relative;
    };
    // The stick is mounted in two places, so the same volume is stored under three roots; the
    // relatives are those on the stick, "." for its top.
    std::vector<Root> roots = {{top / "usb_a", "."}, {top / "usb_a" / "Livres", "Livres"},
                               {top / "media" / "ana" / "STICK" / "Livres", "Livres"}};
    // Every root is verified against the stick's identity, whichever volume now sits at its path.
    auto check = [&](const Root& root) { return outcome([&] { verify(fake, root.path, stick, root.relative); }); };
    fake.mount(top / "usb_a", stick);
    fake.mount(top / "media" / "ana" / "STICK", stick);
    for (const auto& root : roots) EXPECT_EQ(check(root), "ok") << root.path;

    // Unplugging leaves usb_a as an empty folder of the system volume, while STICK is removed as
    // an automounter would do.
    fake.unmount(top / "usb_a");
    fake.unmount(top / "media" / "ana" / "STICK");
    fs::remove(fake.contents(system) / "media" / "ana" / "STICK");
    // Both ways read as offline, not as a volume change, even though usb_a still exists on the
    // system volume.
    for (const auto& root : roots) EXPECT_EQ(check(root), "offline le_dossier_source_est_introuvable") << root.path;

    // Another disk in the mount folder does hold it now: relocate.
    fake.mount(top / "usb_a", other);
    // `other` at usb_a has a Livres folder, so both the "." root and the Livres root find a folder
    // of the wrong volume: source changed.
    EXPECT_EQ(check(roots[0]), "relocate la_source_a_change_relocalisez_le_dossier");
    EXPECT_EQ(check(roots[1]), "relocate la_source_a_change_relocalisez_le_dossier");
    fs::remove(fake.contents(other) / "Livres");
    // Without Livres on `other`, the deeper root sees only the foreign volume: volume changed.
    EXPECT_EQ(check(roots[1]), "relocate le_volume_a_change_relocalisez_le_dossier");
    // The system volume itself replaced (a reinstalled system): its folders are another volume's.
    fs::create_directories(fake.contents(other) / "home" / "ana");
    // `top` now comes from `other`, so home/ana belongs to it while the stored identity is
    // `system`.
    fake.mount(top, other);
    EXPECT_EQ(outcome([&] { verify(fake, top / "home" / "ana" / "Livres", system, "home\\ana\\Livres"); }),
              "relocate le_volume_a_change_relocalisez_le_dossier");
}

TEST(Volumes, VerifiedFileAndExplorerTarget) {
    World w;
    // Roots are stored as locate returns them; verified_file then needs path, volume and relative
    // of the root plus the file's stored path.
    auto root = locate(w.fake, w.e / "Livres");
    fs::path disk = w.fake.contents(w.disk);
    auto reach = [&](const std::string& file) {
        return outcome([&] { verified_file(w.fake, root.path, root.volume, root.relative, file); });
    };
    // The result is where to read the file (under the volume's contents), its status with type and
    // size (4 bytes of "epub"), and the root it was proven against.
    auto found = verified_file(w.fake, root.path, root.volume, root.relative, "SF\\dune.epub");
    EXPECT_EQ(found.path, disk / "Livres" / "SF" / "dune.epub");
    EXPECT_EQ(found.status.type, FileType::regular);
    EXPECT_EQ(found.status.size, 4);
    EXPECT_EQ(found.root.relative, "Livres");
    // explorer_target gives the same file as the user sees it, under E: rather than the fake
    // contents folder.
    EXPECT_EQ(explorer_target(w.fake, root.path, root.volume, root.relative, "SF\\dune.epub"),
              w.e / "Livres" / "SF" / "dune.epub");

    EXPECT_EQ(reach("SF\\absent.epub"), "missing le_fichier_a_disparu_depuis_le_dernier");
    EXPECT_EQ(reach("Absent\\dune.epub"), "missing le_fichier_a_disparu_depuis_le_dernier");
    // A path going through a file as if it were a folder counts as missing, like a missing name.
    EXPECT_EQ(reach("SF\\dune.epub\\x"), "missing le_fichier_a_disparu_depuis_le_dernier");
    // A folder in place of a catalogued file gets its own key, separate from a vanished file.
    EXPECT_EQ(reach("SF"), "missing le_chemin_ne_designe_plus_un_fichier");
    // A ".." component never reaches outside the root: note.txt sits one level above Livres yet
    // the answer is missing.
    EXPECT_EQ(reach("..\\note.txt"), "missing le_fichier_a_disparu_depuis_le_dernier");

    // The file replaced by a folder; a parent folder replaced by a link to an equal copy.
    write_file(disk / "Livres" / "a.epub", "a");
    // a.epub exists as a file, then is replaced by a folder of the same name.
    fs::remove(disk / "Livres" / "a.epub");
    fs::create_directories(disk / "Livres" / "a.epub");
    EXPECT_EQ(reach("a.epub"), "missing le_chemin_ne_designe_plus_un_fichier");
    // SF is moved out of Livres and replaced by a link to the moved copy; the same file is
    // reachable, but only through a link.
    fs::rename(disk / "Livres" / "SF", disk / "SF-copie");
    OMBRELIS_SKIP_WITHOUT_LINKS();
    make_link(disk / "SF-copie", disk / "Livres" / "SF");
    EXPECT_EQ(reach("SF\\dune.epub"), "error le_chemin_passe_desormais_par_un_lien");
    // A file link to note.txt is refused the same way, so links are refused for files as well as
    // folders.
    make_link(disk / "note.txt", disk / "Livres" / "lien.txt");
    EXPECT_EQ(reach("lien.txt"), "error le_chemin_passe_desormais_par_un_lien");

    // Another volume mounted over a catalogued folder: its files are not the catalogue's.
    w.fake.mount(w.e / "Livres" / "SF-copie", w.other);
    // The mount point must exist on `disk`; with `other` mounted over it, the file read there
    // belongs to another volume.
    fs::create_directories(disk / "Livres" / "SF-copie");
    write_file(w.fake.contents(w.other) / "dune.epub", "other");
    // A volume boundary inside the root is reported with the same key as a link.
    EXPECT_EQ(reach("SF-copie\\dune.epub"), "error le_chemin_passe_desormais_par_un_lien");
    // Unmounted so that the rest of the test reads only from `disk`.
    w.fake.unmount(w.e / "Livres" / "SF-copie");

    // Other read failures pass as they are.
    w.fake.answer(disk / "SF-copie", 0);
    // write_file creates the Fermé folder, which is then made to answer EACCES.
    write_file(disk / "Livres" / "Fermé" / "b.epub", "b");
    w.fake.answer(disk / "Livres" / "Fermé", EACCES);
    std::string denied = reach("Fermé\\b.epub");
    // Other read failures come as "os: " plus the system's message, not as missing.
    EXPECT_EQ(denied.substr(0, 4), "os: ") << denied;
    EXPECT_NE(denied.find(std::strerror(EACCES)), std::string::npos);
    // Cleared so that the following offline check depends only on the unmount.
    w.fake.answer(disk / "Livres" / "Fermé", 0);

    // The root proofs come first: a root gone offline is offline for its files too.
    w.fake.unmount(w.e);
    // Root checks run before the file's: with E: unmounted the answer is the root's offline key,
    // though the file is unchanged.
    EXPECT_EQ(reach("Fermé\\b.epub"), "offline le_dossier_source_est_introuvable");
    // At F:, the stored path (still E:) is what is proven; relocated, it works again.
    w.fake.mount(w.fake.drive("F"), w.disk);
    // With the root path moved to F:, the same stored volume and relative are proven there and the
    // file is read from the same contents folder.
    auto moved = verified_file(w.fake, w.fake.drive("F") / "Livres", root.volume, root.relative, "Fermé\\b.epub");
    EXPECT_EQ(moved.path, disk / "Livres" / "Fermé" / "b.epub");
    // The shown path follows the given root path, F:, not the drive where the root was first
    // located.
    EXPECT_EQ(explorer_target(w.fake, w.fake.drive("F") / "Livres", root.volume, root.relative, "Fermé\\b.epub"),
              w.fake.drive("F") / "Livres" / "Fermé" / "b.epub");
}

TEST(Volumes, SelectInExplorerGoesToThePlatform) {
    World w;
    // The fake records each path it is asked to show; the call passes the path unchanged.
    select_in_explorer(w.fake, w.e / "note.txt");
    EXPECT_EQ(w.fake.shown(), std::vector<fs::path>{w.e / "note.txt"});
    // After a failure answer for showing, select_in_explorer raises OsError.
    w.fake.answer_show(EPERM);
    EXPECT_THROW(select_in_explorer(w.fake, w.e / "note.txt"), OsError);
}

// ---- The Linux platform ----

TEST(LinuxPlatform, ParsesMountinfo) {
    // Nine lines, the last not mountinfo: it must be dropped, leaving eight entries; two entries
    // share one mount point with escaped spaces.
    const char* sample =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
        "40 27 8:17 / /media/ana/Mon\\040Disque rw,nosuid master:5 shared:7 - vfat /dev/sdb1 rw\n"
        "41 27 8:2 /srv/data /mnt/data rw - ext4 /dev/sda2 rw\n"
        "42 27 0:51 / /mnt/nas rw - nfs4 nas:/export rw\n"
        "43 27 0:52 / /home/ana/remote rw - fuse.sshfs ana@host:/home rw\n"
        "44 27 0:53 / /home/ana/local rw - fuse.ntfs-3g /dev/sdc1 rw\n"
        "45 27 8:33 / /media/ana/Mon\\040Disque rw - ext4 /dev/sdc1 rw\n"
        "garbage line\n";
    // Fields come from both sides of the " - " separator: mount point and root before it, file
    // system type after it.
    auto mounts = parse_mountinfo(sample);
    ASSERT_EQ(mounts.size(), 8u);
    // The \040 escape is decoded to a space.
    EXPECT_EQ(mounts[2].mount_point, "/media/ana/Mon Disque");
    EXPECT_EQ(mounts[2].fs_type, "vfat");
    // Major and minor come from the "8:17" field.
    EXPECT_EQ(mounts[2].major, 8u);
    EXPECT_EQ(mounts[2].minor, 17u);
    // The root field keeps the source folder of a bind mount.
    EXPECT_EQ(mounts[3].root, "/srv/data");

    // mount_holding returns the entry whose mount point contains the path, or nullptr; the lambda
    // prints "none" for that.
    auto at = [&](const char* path) -> std::string {
        const MountEntry* m = mount_holding(mounts, path);
        return m ? m->mount_point + " " + m->fs_type : "none";
    };
    EXPECT_EQ(at("/home/ana/Livres"), "/ ext4");
    // Both entries cover this folder; the one listed later wins, as the later mount hides the
    // earlier.
    EXPECT_EQ(at("/media/ana/Mon Disque/Livres"), "/media/ana/Mon Disque ext4");  // the later mount hides
    EXPECT_EQ(at("/media/ana/Mon Disque"), "/media/ana/Mon Disque ext4");
    // Mount points match whole components only: "Mon Disques" is not under "Mon Disque" and falls
    // back to "/".
    EXPECT_EQ(at("/media/ana/Mon Disques"), "/ ext4");
    EXPECT_EQ(at("/proc/1"), "/proc proc");
    // A relative path has no mount.
    EXPECT_EQ(at("relative"), "none");

    // nfs4 and fuse.sshfs count as network; ext4 and fuse.ntfs-3g, a FUSE mount of a local device,
    // do not.
    EXPECT_FALSE(is_network_file_system(mounts[1]));
    EXPECT_TRUE(is_network_file_system(mounts[4]));
    EXPECT_TRUE(is_network_file_system(mounts[5]));
    EXPECT_FALSE(is_network_file_system(mounts[6]));
}

// The system platform on Linux; Windows has its own tests (platform_win32_test.cpp).
#ifdef __linux__

TEST(LinuxPlatform, LocatesRealFoldersAndLinks) {
    TempDir dir;
    // Canonical so that comparisons with the resolved paths locate returns hold even if the
    // temporary folder lies behind a link.
    fs::path base = fs::canonical(dir.path());
    fs::create_directories(base / "Livres" / "SF");
    write_file(base / "Livres" / "SF" / "a.epub", "abc");
    OMBRELIS_SKIP_WITHOUT_LINKS();
    // "lien" points at Livres, so "lien/SF" resolves to Livres/SF.
    make_link(base / "Livres", base / "lien");

    auto located = locate(base / "lien" / "SF");
    EXPECT_EQ(located.path, base / "Livres" / "SF");
    // The Linux identity takes the same form as the Windows one: the same prefix, a closing
    // backslash and no capital letter.
    EXPECT_EQ(located.volume.substr(0, 11), "\\\\?\\volume{");
    EXPECT_EQ(located.volume.back(), '\\');
    for (char c : located.volume) EXPECT_FALSE(c >= 'A' && c <= 'Z') << located.volume;
    // On the real platform the contents are read straight from the located path.
    EXPECT_EQ(located.scan_path(), located.path);
    // The relative runs from the top of the file system, so only its tail is fixed.
    EXPECT_EQ(located.relative.substr(located.relative.size() - 10), "\\Livres\\SF");
    // The identity depends on the file system, not on the folder: the temp folder and Livres/SF
    // share it.
    EXPECT_EQ(locate(base).volume, located.volume);  // the same file system, the same identity
    EXPECT_EQ(verify(base / "Livres" / "SF", located.volume, located.relative).path, located.path);

    // A missing folder, a file, and a path through a file all read as the missing-folder outcome.
    EXPECT_EQ(outcome([&] { locate(base / "absent"); }), "offline le_dossier_source_est_introuvable");
    EXPECT_EQ(outcome([&] { locate(base / "Livres" / "SF" / "a.epub"); }), "offline le_dossier_source_est_introuvable");
    EXPECT_EQ(outcome([&] { locate(base / "Livres" / "SF" / "a.epub" / "x"); }),
              "offline le_dossier_source_est_introuvable");

    auto root = locate(base / "Livres");
    // On the real file system the 3-byte file comes back with its size.
    auto file = verified_file(root.path, root.volume, root.relative, "SF\\a.epub");
    EXPECT_EQ(file.status.size, 3);
    EXPECT_EQ(explorer_target(root.path, root.volume, root.relative, "SF\\a.epub"), base / "Livres" / "SF" / "a.epub");

    // Links are reparse points when read without following them.
    const Platform& platform = system_platform();
    // With following off the link itself is seen, a reparse point of type other; with following
    // on, its target, a folder.
    EXPECT_TRUE(is_reparse(platform.status(base / "lien", false)));
    EXPECT_FALSE(is_reparse(platform.status(base / "lien", true)));
    EXPECT_EQ(platform.status(base / "lien", true).type, FileType::folder);
    EXPECT_EQ(platform.status(base / "lien", false).type, FileType::other);
    fs::rename(base / "Livres" / "SF", base / "SF");
    // SF swapped for a link to its moved copy: reading the file through the root is refused as
    // going through a link.
    make_link(base / "SF", base / "Livres" / "SF");
    EXPECT_EQ(outcome([&] { verified_file(root.path, root.volume, root.relative, "SF\\a.epub"); }),
              "error le_chemin_passe_desormais_par_un_lien");

    // list returns bare names in no guaranteed order, hence the sort before comparing.
    auto names = platform.list(base);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<fs::path>{"Livres", "SF", "lien"}));
    // A missing folder raises PlatformError of class not_found rather than returning an empty
    // list.
    try {
        platform.list(base / "absent");
        ADD_FAILURE() << "listed a missing folder";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.error_class(), ErrorClass::not_found);
    }
}

TEST(LinuxPlatform, UnmountedDrivesAreOfflineAndAnotherDiskMustBeRelocated) {
    // Mounting needs privileges or tools; why_not gives the reason they are lacking, and the test
    // is skipped with it.
    if (std::string why = Mounts::why_not(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    fs::path base = fs::canonical(dir.path());
    Mounts mounts;
    fs::path usb = base / "usb_a";
    fs::path stick = base / "media" / "ana" / "STICK";
    // Two separate ext4 file systems, each mounted at its own folder.
    mounts.ext4(usb);
    mounts.ext4(stick);
    fs::create_directories(usb / "Livres");
    fs::create_directories(stick / "Livres");
    // Located while mounted, giving the identities and relatives that the rest verifies against.
    std::vector<Location> roots = {locate(usb), locate(usb / "Livres"), locate(stick / "Livres")};
    EXPECT_EQ(roots[0].relative, ".");
    EXPECT_EQ(roots[1].relative, "Livres");
    // Each mounted file system has its own identity, different from the temp folder's.
    EXPECT_NE(roots[0].volume, locate(base).volume);
    EXPECT_NE(roots[0].volume, roots[2].volume);
    auto check = [](const Location& root, const fs::path& at) {
        return outcome([&] { verify(at, root.volume, root.relative); });
    };

    // Unplugged: the mount folder left empty, or removed as desktop automounters do.
    mounts.unmount(usb);
    mounts.unmount(stick);
    // Both unplug cases: usb_a stays as an empty folder, STICK is removed.
    fs::remove(stick);
    for (const auto& root : roots)
        EXPECT_EQ(check(root, root.path), "offline le_dossier_source_est_introuvable") << root.path;

    // Plugged back in, at the same place or elsewhere.
    mounts.image(Mounts::image_of(usb), usb);
    // The stick comes back under STICK1, so its stored path stays offline while the new path
    // verifies.
    mounts.image(Mounts::image_of(stick), base / "media" / "ana" / "STICK1");
    EXPECT_EQ(check(roots[1], roots[1].path), "ok");
    EXPECT_EQ(check(roots[2], roots[2].path), "offline le_dossier_source_est_introuvable");
    EXPECT_EQ(check(roots[2], base / "media" / "ana" / "STICK1" / "Livres"), "ok");

    // Another disk in the same mount folder: that one must be relocated.
    mounts.unmount(usb);
    mounts.unmount(base / "media" / "ana" / "STICK1");
    // The stick's image now sits in usb_a, where the first drive was stored.
    mounts.image(Mounts::image_of(stick), usb);
    // The "." root finds a folder of another volume at its path: source changed.
    EXPECT_EQ(check(roots[0], usb), "relocate la_source_a_change_relocalisez_le_dossier");
    fs::remove(usb / "Livres");
    // Without Livres on that volume, the Livres root meets only a foreign volume: volume changed.
    EXPECT_EQ(check(roots[1], roots[1].path), "relocate le_volume_a_change_relocalisez_le_dossier");
}

TEST(LinuxPlatform, ADrivePluggedBackThroughAnotherDeviceIsTheSameVolume) {
    if (std::string why = Mounts::why_not(); !why.empty()) GTEST_SKIP() << why;
    // ext4 draws its file system id from its UUID; xfs (like vfat) from the device number.
    std::vector<std::string> types;
    // Only types that can be formatted here are tried, so a missing mkfs.xfs leaves just ext4.
    for (std::string type : {"ext4", "xfs"})
        if (Mounts::can_format(type)) types.push_back(type);
    for (const std::string& type : types) {
        SCOPED_TRACE(type);
        TempDir dir;
        fs::path base = fs::canonical(dir.path());
        Mounts mounts;
        fs::path image = base / (type + ".img");
        Mounts::format(image, type);
        fs::path usb = base / "media" / "usb";
        // A new loop device each time, so the device number can change between mounts of one
        // image.
        mounts.image_on_new_device(image, usb);
        fs::create_directories(usb / "Films");
        Location root = locate(usb / "Films");
        struct stat first {};
        ASSERT_EQ(::stat(usb.c_str(), &first), 0);
        mounts.unmount(usb);
        // Unmounted, the stored folder is offline.
        EXPECT_EQ(outcome([&] { verify(root.path, root.volume, root.relative); }),
                  "offline le_dossier_source_est_introuvable");

        // Plugged back in: another device number, at the same place, then at another one.
        mounts.image_on_new_device(image, usb);
        struct stat again {};
        ASSERT_EQ(::stat(usb.c_str(), &again), 0);
        // The device number did change; verify must still accept the drive, so the stored identity
        // cannot rest on st_dev alone.
        ASSERT_NE(first.st_dev, again.st_dev);
        EXPECT_EQ(outcome([&] { verify(root.path, root.volume, root.relative); }), "ok");
        mounts.unmount(usb);
        mounts.image_on_new_device(image, base / "media" / "usb1");
        // The same image at another mount folder is accepted too, as a relocation.
        EXPECT_EQ(outcome([&] { verify(base / "media" / "usb1" / "Films", root.volume, root.relative); }), "ok");
    }
    // The skip comes after the loop so the ext4 run keeps its results while the missing type is
    // still reported.
    if (types.size() < 2) GTEST_SKIP() << "mkfs.xfs is not installed";
}

TEST(LinuxPlatform, AFolderThatCannotBeListed) {
    TempDir dir;
    fs::path locked = dir / "fermé";
    fs::create_directories(locked);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(locked.c_str(), 0700);
    // Returns 0 if the folder was listed, 1 for PlatformError of class other with EACCES, 2 for
    // any other PlatformError.
    auto attempt = [&]() -> int {
        try {
            system_platform().list(locked);
            return 0;
        } catch (const PlatformError& e) {
            return e.error_class() == ErrorClass::other && e.code() == EACCES ? 1 : 2;
        }
    };
    // An ordinary user is denied once the folder has no permissions; the superuser would read it
    // anyway.
    if (::geteuid() != 0) {
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(attempt(), 1);
        return;
    }
    // The superuser reads everything: try as nobody in a child process.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The group is dropped before the user, since after setuid the process can no longer change
    // its group; exit status 9 marks a failed drop, apart from attempt's values.
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
        ::_exit(attempt());
    }
    // The child's exit status carries attempt's result; a crash fails WIFEXITED.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(LinuxPlatform, ShowsAFileThroughTheFileManagerElseOpensItsFolder) {
    TempDir dir;
    fs::path bin = dir / "bin";
    fs::path log = dir / "calls.txt";
    fs::create_directories(bin);
    // Each fake tool appends every argument followed by "|" to the log, ends the call with a
    // newline, and exits with the given status.
    auto tool = [&](const char* name, int status) {
        write_file(bin / name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> '" + log.string() +
                                   "'; done\necho >> '" + log.string() + "'\nexit " + std::to_string(status) + "\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    };
    const char* old_path = std::getenv("PATH");
    // PATH is saved so it can be restored at the end; an unset PATH is restored as empty.
    std::string saved = old_path ? old_path : "";
    ::setenv("PATH", bin.c_str(), 1);
    // The file need not exist; its name holds a space, an apostrophe, accented letters and a comma
    // to check the URI encoding.
    fs::path file = dir / "Mes livres" / "l'été, 2.epub";
    tool("gdbus", 0);
    tool("xdg-open", 0);
    // gdbus succeeds, so select_in_explorer returns true and xdg-open is not called.
    EXPECT_TRUE(select_in_explorer(file));
    std::string calls = ombrelis::testing::read_file(log);
    // Each byte outside the plain set is percent-encoded: the space as %20, the apostrophe as %27,
    // é as its two UTF-8 bytes, the comma as %2C.
    std::string uri = "file://" + (dir / "Mes%20livres" / "l%27%C3%A9t%C3%A9%2C%202.epub").string();
    // The final empty argument shows as a second "|" after the URI list.
    EXPECT_EQ(calls,
              "call|--session|--timeout|5|--dest|org.freedesktop.FileManager1|--object-path|/org/freedesktop/"
              "FileManager1|--method|org.freedesktop.FileManager1.ShowItems|['" + uri + "']||\n");

    // Without the file manager service, the folder is opened.
    fs::remove(log);
    tool("gdbus", 1);
    // gdbus fails, so false is returned and xdg-open receives the file's folder.
    EXPECT_FALSE(select_in_explorer(file));
    calls = ombrelis::testing::read_file(log);
    // The first log line is the failed gdbus call; only the xdg-open line after it is checked.
    EXPECT_EQ(calls.substr(calls.find('\n') + 1), (dir / "Mes livres").string() + "|\n");

    // Neither works: an operating-system failure with its text.
    tool("xdg-open", 4);
    // Both tools failing raises OsError.
    EXPECT_THROW(select_in_explorer(file), OsError);
    fs::remove(bin / "gdbus");
    fs::remove(bin / "xdg-open");
    // Missing tools raise OsError as well.
    EXPECT_THROW(select_in_explorer(file), OsError);
    ::setenv("PATH", saved.c_str(), 1);
}

#endif  // __linux__
