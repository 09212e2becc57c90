// The platform operations on Windows: final paths from file handles, volume mount points and
// volume GUID paths from kernel32, and the shell to show a file selected in a folder window.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <string>

#include "core/windows/platform.hpp"
#include "core/windows/volumes.hpp"
#include "core/windows/win32_support.hpp"

namespace ombrelis {

namespace fs = std::filesystem;

namespace {

using win32::to_utf8;

// Win32 error numbers and HRESULTs (see hresult_text) both get their text through this one call,
// so every message in this file reads alike.
std::string system_text(DWORD code) { return win32::numbered_text(code); }

// The message is the system text, then the path quoted in UTF-8. The class from
// windows_error_class lets callers tell a missing path from a volume that does not answer.
[[noreturn]] void fail(const fs::path& path, DWORD code) {
    throw PlatformError(system_text(code) + ": '" + to_utf8(path.wstring()) + "'", static_cast<long>(code),
                        windows_error_class(code));
}

using win32::nanoseconds;

// Closes a CreateFileW handle when it leaves scope, including when fail throws. Copying is deleted
// so the handle is closed once only. Only INVALID_HANDLE_VALUE counts as no handle.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

// Opens an entry for reading its attributes only; folders need backup semantics.
HANDLE open_entry(const fs::path& path, bool follow_links) {
    // Backup semantics are needed to get a handle on a folder at all. Without following links,
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself, not its target.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Only attributes are asked for, and every share mode is granted, so the opening neither needs
    // read access nor blocks other programs using the entry.
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

std::string hresult_text(const char* call, HRESULT hr) {
    return std::string(call) + ": " + system_text(static_cast<DWORD>(hr));
}

// Unlike fail, the message names no path.
[[noreturn]] void changed() { throw ChangedDuringWalk(msg("modifie_pendant_linventaire")); }

class WindowsPlatform;

// Windows reaches children by path: a path of up to 32767 characters, through the volume GUID
// path. Each opening proves, on the handle, that the entry is still the one listed and no reparse
// point.
class WindowsFolder final : public OpenFolder {
public:
    // Holds a path, not a handle: each child is reached by joining its name to this path. The
    // platform reference is the static instance from system_platform.
    WindowsFolder(const Platform& platform, fs::path path) : platform_(platform), path_(std::move(path)) {}

    const fs::path& path() const override { return path_; }
    std::vector<fs::path> list() const override { return platform_.list(path_); }
    FileStatus status(const fs::path& name) const override { return platform_.status(path_ / name, false); }

    // The check is done on status alone. The entry must be a folder, no reparse point, and have
    // the same volume serial and file index as listed; anything else raises ChangedDuringWalk.
    std::unique_ptr<OpenFolder> open_folder(const fs::path& name, const FileStatus& seen) const override {
        fs::path path = path_ / name;
        FileStatus now = platform_.status(path, false);
        if (now.type != FileType::folder || (now.attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !same_file(now, seen))
            changed();
        return std::make_unique<WindowsFolder>(platform_, std::move(path));
    }

    std::FILE* open_file(const fs::path& name, const FileStatus& seen) const override {
        fs::path path = path_ / name;
        // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, so the checks below see its reparse
        // bit instead of reading the target.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) fail(path, GetLastError());
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h, &info)) {
            // The error is read before CloseHandle, which could replace it.
            DWORD code = GetLastError();
            CloseHandle(h);
            fail(path, code);
        }
        // The two halves make one 64-bit index: high 1 and low 5 give 0x100000005.
        std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        // A reparse point, a folder, a device or any non-disk handle (a pipe, a console) is
        // refused. So is a file whose identity differs from the listed one.
        if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) ||
            GetFileType(h) != FILE_TYPE_DISK || info.dwVolumeSerialNumber != seen.volume_serial ||
            index != seen.file_index) {
            CloseHandle(h);
            changed();
        }
        // On success the C runtime descriptor owns the handle. From then on it is closed through
        // _close, not CloseHandle.
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            fail(path, ERROR_TOO_MANY_OPEN_FILES);
        }
        std::FILE* file = _fdopen(fd, "rb");
        if (!file) {
            _close(fd);
            fail(path, ERROR_TOO_MANY_OPEN_FILES);
        }
        // The caller's fclose closes the descriptor and with it the handle.
        return file;
    }

private:
    const Platform& platform_;
    fs::path path_;
};

class WindowsPlatform final : public Platform {
public:
    fs::path resolve(const fs::path& path) const override {
        Handle h(open_entry(path, true));
        if (!h.valid()) fail(path, GetLastError());
        // GetFinalPathNameByHandleW returns the length without the terminator when the text fits.
        // Otherwise it returns the size needed. Example: a 700-character path first returns 701,
        // the buffer grows to 702, and the second call returns 700, which fits.
        std::wstring buffer(512, L'\0');
        for (;;) {
            DWORD n = GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (n == 0) fail(path, GetLastError());
            if (n < buffer.size()) {
                buffer.resize(n);
                break;
            }
            buffer.assign(n + 1, L'\0');
        }
        // Drop the long-path prefix the call adds: "\\?\D:\x" is "D:\x", "\\?\UNC\s\x" is "\\s\x".
        if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) return fs::path(L"\\\\" + buffer.substr(8));
        if (buffer.rfind(L"\\\\?\\", 0) == 0) return fs::path(buffer.substr(4));
        return fs::path(buffer);
    }

    FileStatus status(const fs::path& path, bool follow_links) const override {
        Handle h(open_entry(path, follow_links));
        if (!h.valid()) fail(path, GetLastError());
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h.get(), &info)) fail(path, GetLastError());
        FileStatus status;
        // The raw Windows attributes are kept, matching the FILE_ATTRIBUTE_* constants.
        status.attributes = info.dwFileAttributes;
        bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A folder link (junction or symbolic link) stays a folder with the reparse bit. A file
        // link read without following, and a device, stay FileType::other.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            status.type = FileType::folder;
        else if (!(reparse && !follow_links) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE))
            status.type = FileType::regular;
        status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        status.modified = nanoseconds(info.ftLastWriteTime);
        status.changed = nanoseconds(info.ftCreationTime);
        status.volume_serial = info.dwVolumeSerialNumber;
        status.file_index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        return status;
    }

    std::vector<fs::path> list(const fs::path& folder) const override {
        WIN32_FIND_DATAW data{};
        // FindExInfoBasic skips short names, and the large-fetch flag asks for entries in bigger
        // batches.
        fs::path pattern = folder / L"*";
        HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
        std::vector<fs::path> names;
        if (find == INVALID_HANDLE_VALUE) {
            DWORD code = GetLastError();
            // No match at the first call means an empty folder, not a failure.
            if (code == ERROR_FILE_NOT_FOUND) return names;
            fail(folder, code);
        }
        do {
            std::wstring name = data.cFileName;
            if (name != L"." && name != L"..") names.emplace_back(name);
        } while (FindNextFileW(find, &data));
        // The loop ends on the first failing FindNextFileW. Its error is read before FindClose,
        // and only ERROR_NO_MORE_FILES means the end was reached.
        DWORD code = GetLastError();
        FindClose(find);
        if (code != ERROR_NO_MORE_FILES) fail(folder, code);
        return names;
    }

    std::optional<MountPoint> mount_point(const fs::path& resolved) const override {
        std::wstring buffer(32768, L'\0');
        // 32768 characters hold the longest path Windows allows. The result, "D:\" or a mount
        // folder, is cut at its terminator. inner stays empty on Windows.
        if (!GetVolumePathNameW(resolved.c_str(), buffer.data(), 32768)) return std::nullopt;
        buffer.resize(wcslen(buffer.c_str()));
        return MountPoint{fs::path(buffer), std::string()};
    }

    std::optional<std::string> volume_name(const MountPoint& mount) const override {
        std::wstring point = mount.path.wstring();
        // GetVolumeNameForVolumeMountPointW wants a trailing backslash. A volume GUID path is 49
        // characters, so 64 leaves room for the terminator.
        if (point.empty() || point.back() != L'\\') point += L'\\';
        wchar_t buffer[64] = {};
        if (!GetVolumeNameForVolumeMountPointW(point.c_str(), buffer, 64)) return std::nullopt;
        return to_utf8(buffer);
    }

    // The mount point is not needed: the volume GUID path reaches the volume even with no drive
    // letter.
    fs::path through_volume(const std::string& volume, const MountPoint&, const std::string& relative) const override {
        return from_utf8(volume) / native_relative(relative);
    }

    // Performs the same check as WindowsFolder::open_folder, on the starting folder.
    std::unique_ptr<OpenFolder> open_folder(const fs::path& folder, const FileStatus& seen) const override {
        FileStatus now = status(folder, false);
        if (now.type != FileType::folder || (now.attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !same_file(now, seen))
            changed();
        return std::make_unique<WindowsFolder>(*this, folder);
    }

    bool show_in_folder(const fs::path& file) const override {
        // Each call sets up its own apartment and ends it with CoUninitialize, also when the
        // thread had one already.
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(hr)) throw OsError(hresult_text("CoInitializeEx", hr));
        PIDLIST_ABSOLUTE list = nullptr;
        std::string failure;
        hr = SHParseDisplayName(file.c_str(), nullptr, &list, 0, nullptr);
        if (FAILED(hr)) {
            failure = hresult_text("SHParseDisplayName", hr);
        } else {
            hr = SHOpenFolderAndSelectItems(list, 0, nullptr, 0);
            if (FAILED(hr)) failure = hresult_text("SHOpenFolderAndSelectItems", hr);
        }
        // Cleanup runs before any throw, and freeing a null list does nothing.
        CoTaskMemFree(list);
        CoUninitialize();
        if (!failure.empty()) throw OsError(failure);
        return true;
    }
};

}  // namespace

// Only the primary language counts: French, English and Spanish map to their codes, and anything
// else gives an empty list.
std::vector<std::string> system_languages() {
    switch (PRIMARYLANGID(GetUserDefaultUILanguage())) {
    case LANG_FRENCH: return {"fr"};
    case LANG_ENGLISH: return {"en"};
    case LANG_SPANISH: return {"es"};
    default: return {};
    }
}

const Platform& system_platform() {
    // The single instance is built once, thread-safely, and WindowsFolder objects keep a reference
    // to it.
    static const WindowsPlatform platform;
    return platform;
}

}  // namespace ombrelis
