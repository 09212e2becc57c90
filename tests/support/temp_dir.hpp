#pragma once
// A fresh temporary folder per test, removed with everything in it at the end.
#include <filesystem>
#include <string>

namespace ombrelis::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes a file (creating its folders) with the given bytes.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Sets or removes a variable of the process's environment, as the program reads it on this system
// (on Windows both the C runtime's copy and the system's).
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

// Loads the project's message catalogues once per test program.
void load_project_messages();

}  // namespace ombrelis::testing
