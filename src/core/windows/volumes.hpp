#pragma once
// Source folders identified by their volume and their path inside it, so that the catalogue
// survives a drive unplugged, a drive letter that changes, or a letter taken by another disk.
//
// Every operation keeps no state and may run on any thread. Each takes the platform operations
// to use; the overloads without one use the running system's.
//
// Stored paths (`relative`, a file's path inside a root) use backslashes whatever the system;
// they become native only where a file is reached. What users see (`path`) is native.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/failures.hpp"
#include "core/messages.hpp"
#include "core/windows/platform.hpp"

namespace ombrelis {

// A failure of a source folder or of a catalogued file, with the state it gives it: "offline",
// "relocate", "error" (root states) or "missing" (single files).
class SourceProblem : public OsError {
public:
    SourceProblem(std::string state, const Message& message) : OsError(message), state_(std::move(state)) {}
    // With the operating system's own text instead of a message.
    SourceProblem(std::string state, const std::string& text) : OsError(text), state_(std::move(state)) {}
    const char* kind() const override { return "SourceProblem"; }
    const std::string& state() const { return state_; }

private:
    std::string state_;
};

// A located source folder (immutable).
class Location {
public:
    Location(std::filesystem::path path, std::string volume, std::string relative, std::filesystem::path scan_path)
        : path(std::move(path)), volume(std::move(volume)), relative(std::move(relative)),
          scan_path_(std::move(scan_path)) {}

    // The folder's absolute path with every link resolved, as the system spells it.
    const std::filesystem::path path;
    // The volume GUID path, lower case, a backslash at the end.
    const std::string volume;
    // The folder's path inside the volume, backslash-separated; "." for the volume's top.
    const std::string relative;

    // The same folder addressed through its volume: every read below a root goes through it,
    // never through `path`, so a drive letter changed meanwhile does not change what is read.
    const std::filesystem::path& scan_path() const { return scan_path_; }

private:
    std::filesystem::path scan_path_;
};

// A catalogued file reached again through its root's volume.
struct VerifiedFile {
    Location root;
    std::filesystem::path path;  // under root.scan_path()
    FileStatus status;           // read without following links
};

// Locates a folder. Throws SourceProblem: "offline" (not found, or the volume does not answer),
// "relocate" (its volume has no identity), "error" (any other failure, with the system's text).
Location locate(const Platform& platform, const std::filesystem::path& folder);
Location locate(const std::filesystem::path& folder);

// Proves that the folder at a root's stored path is still the stored (volume, relative).
// Throws SourceProblem; "relocate" also when another volume now holds the drive letter.
Location verify(const Platform& platform, const std::filesystem::path& folder, const std::string& volume,
                const std::string& relative);
Location verify(const std::filesystem::path& folder, const std::string& volume, const std::string& relative);

// Reaches a root's file (its backslash path inside the root, not empty) through the volume,
// refusing any link on the way. Throws SourceProblem ("error" through a link, "missing" when gone
// or no longer a regular file) or PlatformError for other read failures.
VerifiedFile verified_file(const Platform& platform, const std::filesystem::path& folder, const std::string& volume,
                           const std::string& relative, const std::string& file);
VerifiedFile verified_file(const std::filesystem::path& folder, const std::string& volume, const std::string& relative,
                           const std::string& file);

// The file's path in the form the user knows (under the root's `path`), after the same proofs.
std::filesystem::path explorer_target(const Platform& platform, const std::filesystem::path& folder,
                                      const std::string& volume, const std::string& relative, const std::string& file);
std::filesystem::path explorer_target(const std::filesystem::path& folder, const std::string& volume,
                                      const std::string& relative, const std::string& file);

// Opens a folder window on the file's folder with the file selected; false when only the folder
// could be opened. Throws OsError.
bool select_in_explorer(const Platform& platform, const std::filesystem::path& path);
bool select_in_explorer(const std::filesystem::path& path);

// Whether a status (read without following links) is a reparse point: symbolic link, junction,
// mount folder.
bool is_reparse(const FileStatus& status);

// Stored backslash paths. "." and "" have no component.
std::vector<std::string> stored_components(std::string_view stored);
std::string join_stored(const std::vector<std::string>& components);
// A stored path as a native relative path ("." and "" give an empty path), each name as on disk.
std::filesystem::path native_relative(std::string_view stored);
// UTF-8 text as a native path (Windows paths are wide), and back.
std::filesystem::path from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

// Names as the catalogue stores them. A character that Windows reserves in names (control
// characters and " * : < > ? \ |), which other systems allow, is stored as the private-use
// character U+F000 plus it, as Cygwin and WSL do: every stored name is one a Windows catalogue
// could hold, and a backslash in a name never reads as a separator. Windows names never hold one,
// so there the mapping changes nothing.
std::string stored_name(std::string_view native);
// stored_name of a name as the system listed it.
std::string stored_name_of(const std::filesystem::path& native);
// The name on disk (and as the user knows it) of a stored name: the mapping undone.
std::string original_name(std::string_view stored);
// A stored backslash path as shown to the user: each name as the user knows it.
std::string shown_key(std::string_view stored);

}  // namespace ombrelis
