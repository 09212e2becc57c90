/*
 * Gives tests a temporary folder and small file and environment helpers. TempDir creates a
 * uniquely named folder under the system temporary folder when it is built and removes it, with
 * everything inside, when it is destroyed.
 */
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>
#endif
#include <stdlib.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/messages.hpp"

namespace ombrelis::testing {

TempDir::TempDir() {
#ifdef _WIN32
    // No mkdtemp: a random name, made only if nobody has it (create_directory says so).
    std::random_device random;
    // Up to 100 random names are tried; create_directory returns false when the name already
    // exists, so a folder is never taken over from another run.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() / ("ombrelis-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "ombrelis-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place and creates the folder, which is why the
    // pattern must be a writable string.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    // The error_code overloads report failures through ec instead of throwing out of the
    // destructor.
    std::error_code ec;
    // Folders made unreadable by a test must be restored before removal.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped so that no permissions are changed outside the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

#ifdef _WIN32
namespace {
std::wstring wide(const std::string& text) {
    // The bytes are read as UTF-8 through u8string, so non-ASCII names and values survive the
    // conversion to wide text.
    std::filesystem::path path(std::u8string(text.begin(), text.end()));
    return path.wstring();
}
}  // namespace

void set_env(const std::string& name, const std::string& value) {
    _wputenv_s(wide(name).c_str(), wide(value).c_str());
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void unset_env(const std::string& name) {
    _wputenv_s(wide(name).c_str(), L"");
    SetEnvironmentVariableW(wide(name).c_str(), nullptr);
}
#else
void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

void load_project_messages() {
    // A function-local static is initialised only once, so the catalogues load on the first call
    // alone.
    static bool loaded = [] {
        ombrelis::load_catalogues(OMBRELIS_LOCALES_DIR);
        return true;
    }();
    (void)loaded;
}

}  // namespace ombrelis::testing
