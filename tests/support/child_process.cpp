/*
 * Runs parts of a test in child processes by starting the test binary again with environment
 * variables that name a role and its arguments. Each ChildRole adds itself to a static map, and
 * the first one installs a GoogleTest environment; its SetUp runs the named role and exits with
 * the role's status before any test can run. In the parent, ChildProcess builds the child's
 * environment from its own, minus any inherited role variables, and joins the arguments with
 * newlines. It then connects pipes to the child's standard input and output. read_line returns
 * only the marked report lines. close_input lets wait_for_parent return, and the destructor kills
 * a child that is still running.
 */
#include "support/child_process.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace ombrelis::testing {

namespace {

constexpr const char* ROLE_VARIABLE = "OMBRELIS_TEST_CHILD";
constexpr const char* ARGS_VARIABLE = "OMBRELIS_TEST_CHILD_ARGS";
// Before the role runs, GoogleTest has written its banner on the same output: reports are marked.
constexpr const char* MARK = "@child ";

// A function-local static, so ChildRole constructors at namespace scope in other translation units
// can register roles whatever the order of static initialization.
std::map<std::string, ChildMain>& roles() {
    static std::map<std::string, ChildMain> all;
    return all;
}

// Returns an empty string for a missing variable; on Windows the wide value is converted to UTF-8.
// SetUp treats an empty role as "not a child".
std::string environment(const char* name) {
#ifdef _WIN32
    std::wstring wide(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide.c_str());
    if (!value) return {};
    auto text = std::filesystem::path(value).u8string();
    return std::string(text.begin(), text.end());
#else
    const char* value = std::getenv(name);
    return value ? value : "";
#endif
}

// A trailing newline adds no empty element: "a\nb\n" gives {"a","b"}, while "a\n\nb" gives
// {"a","","b"}; empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Runs the role this process was started for, if any, before the first test.
class ChildEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        std::string role = environment(ROLE_VARIABLE);
        if (role.empty()) return;
        auto found = roles().find(role);
        // 97 is the status for a role name that is not registered, and 98 for a role that threw.
        int status = 97;
        if (found != roles().end()) {
            try {
                status = found->second(split_lines(environment(ARGS_VARIABLE)));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child %s failed: %s\n", role.c_str(), e.what());
                status = 98;
            }
        }
        // _Exit neither flushes stdio nor runs destructors or atexit handlers, so reports are
        // flushed first; exiting here also keeps the tests from running in the child.
        std::fflush(stdout);
        std::_Exit(status);
    }
};

}  // namespace

ChildRole::ChildRole(const char* name, ChildMain main) {
    // The environment is installed only on the first registration; GoogleTest takes ownership of
    // it.
    if (roles().empty()) ::testing::AddGlobalTestEnvironment(new ChildEnvironment);
    roles()[name] = main;
}

// Marked so read_line can tell reports apart from GoogleTest's output, and flushed at once so a
// parent reading line by line is not left waiting on the buffer.
void report(const std::string& line) {
    std::fputs((MARK + line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Reads until end of file, which arrives when the parent closes its end of the pipe or exits.
void wait_for_parent() {
    while (std::fgetc(stdin) != EOF) {
    }
}

#ifdef _WIN32

struct ChildProcess::Impl {
    PROCESS_INFORMATION process{};
    HANDLE input = nullptr;   // our end of the child's standard input
    HANDLE output = nullptr;  // our end of the child's standard output
    bool running = false;
};

namespace {
std::wstring wide(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}
}  // namespace

// Any inherited OMBRELIS_TEST_CHILD* entries are dropped, so a process started from a child does
// not play that child's role again. The block ends with an extra NUL.
ChildProcess::ChildProcess(const std::string& role, const std::vector<std::string>& args) : impl_(new Impl) {
    std::string joined;
    for (const auto& arg : args) joined += arg + "\n";
    // Our environment plus the role: a block of NUL-ended strings.
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
            std::wstring entry = p;
            if (entry.rfind(L"OMBRELIS_TEST_CHILD", 0) != 0) block += entry + L'\0';
        }
        FreeEnvironmentStringsW(strings);
    }
    block += wide(std::string(ROLE_VARIABLE) + "=" + role) + L'\0';
    block += wide(std::string(ARGS_VARIABLE) + "=" + joined) + L'\0';
    block += L'\0';

    // Only the child's two pipe ends are inheritable, and only while it starts, so that no child
    // keeps another's pipe (or anything else of ours) open.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_input = nullptr, child_output = nullptr;
    if (!CreatePipe(&child_input, &impl_->input, &inherit, 0) || !CreatePipe(&impl_->output, &child_output, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    // The parent's own ends stay non-inheritable, so the child inherits only its two ends.
    SetHandleInformation(impl_->input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(impl_->output, HANDLE_FLAG_INHERIT, 0);

    wchar_t self[32768];
    DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    std::wstring command = L"\"" + std::wstring(self, length) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_input;
    startup.hStdOutput = child_output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    BOOL started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                  block.data(), nullptr, &startup, &impl_->process);
    // The parent closes the child's ends; otherwise it would still hold a writer on the child's
    // output, and read_line would never see end of file after the child exits.
    CloseHandle(child_input);
    CloseHandle(child_output);
    if (!started) throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    impl_->running = true;
}

ChildProcess::~ChildProcess() {
    kill();
    close_input();
    if (impl_->output) CloseHandle(impl_->output);
    if (impl_->process.hProcess) CloseHandle(impl_->process.hProcess);
    if (impl_->process.hThread) CloseHandle(impl_->process.hThread);
    delete impl_;
}

// Reads one byte at a time and drops '\r'. Lines without the mark, such as GoogleTest's banner,
// are discarded, and only the text after the mark is returned. End of pipe returns empty and loses
// any partial line.
std::string ChildProcess::read_line() {
    std::string line;
    for (;;) {
        char c;
        DWORD got = 0;
        if (!ReadFile(impl_->output, &c, 1, &got, nullptr) || got == 0) return {};
        if (c == '\r') continue;
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (line.rfind(MARK, 0) == 0) return line.substr(std::char_traits<char>::length(MARK));
        line.clear();
    }
}

void ChildProcess::close_input() {
    if (impl_->input) CloseHandle(impl_->input);
    impl_->input = nullptr;
}

int ChildProcess::wait() {
    // running is cleared by both wait and kill, so any later call returns -1 instead of waiting
    // again.
    if (!impl_->running) return -1;
    WaitForSingleObject(impl_->process.hProcess, INFINITE);
    impl_->running = false;
    DWORD code = 0;
    GetExitCodeProcess(impl_->process.hProcess, &code);
    return static_cast<int>(code);
}

void ChildProcess::kill() {
    if (!impl_->running) return;
    TerminateProcess(impl_->process.hProcess, 137);
    WaitForSingleObject(impl_->process.hProcess, INFINITE);
    impl_->running = false;
}

#else

struct ChildProcess::Impl {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffer;
};

// The role variables come first, followed by the inherited environment minus its role entries.
// envp points into `variables`, which must outlive posix_spawn.
ChildProcess::ChildProcess(const std::string& role, const std::vector<std::string>& args) : impl_(new Impl) {
    std::string joined;
    for (const auto& arg : args) joined += arg + "\n";
    std::vector<std::string> variables{std::string(ROLE_VARIABLE) + "=" + role,
                                       std::string(ARGS_VARIABLE) + "=" + joined};
    for (char** p = environ; *p; ++p)
        if (std::string(*p).rfind("OMBRELIS_TEST_CHILD", 0) != 0) variables.emplace_back(*p);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    int in[2], out[2];
    // O_CLOEXEC keeps these pipes out of any other process spawned meanwhile; dup2 onto
    // descriptors 0 and 1 gives the child copies without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Nothing else of ours stays open in the child: another child's pipe, a lock file.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The child runs the same executable, found through the Linux /proc link.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    int error = posix_spawn(&impl_->pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    impl_->input = in[1];
    impl_->output = out[0];
    if (error != 0) {
        impl_->pid = -1;
        throw std::runtime_error("posix_spawn failed: " + std::to_string(error));
    }
}

ChildProcess::~ChildProcess() {
    kill();
    close_input();
    if (impl_->output >= 0) ::close(impl_->output);
    delete impl_;
}

// Reads 256-byte chunks into a buffer that persists across calls and returns the first marked
// line; later lines stay buffered for the next call. Reads interrupted by a signal are retried,
// and end of file or an error returns empty.
std::string ChildProcess::read_line() {
    for (;;) {
        std::size_t end = impl_->buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = impl_->buffer.substr(0, end);
            impl_->buffer.erase(0, end + 1);
            if (line.rfind(MARK, 0) == 0) return line.substr(std::char_traits<char>::length(MARK));
            continue;
        }
        char chunk[256];
        ssize_t got = ::read(impl_->output, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        impl_->buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

void ChildProcess::close_input() {
    if (impl_->input >= 0) ::close(impl_->input);
    impl_->input = -1;
}

int ChildProcess::wait() {
    // A pid of zero or less means the child never started or was already reaped; the pid is reset
    // after reaping so a second wait returns -1 instead of waiting again.
    if (impl_->pid <= 0) return -1;
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    impl_->pid = -1;
    // A child ended by a signal, as after kill, reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::kill() {
    if (impl_->pid <= 0) return;
    ::kill(impl_->pid, SIGKILL);
    // Waiting reaps the killed child, so it does not linger as a zombie.
    wait();
}

#endif

}  // namespace ombrelis::testing
