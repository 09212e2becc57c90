#pragma once
// A part of a test program run in a child process of its own, the same way on every system: the
// child is this test program started again, told by its environment which role to play. The role
// runs before any test (as a GoogleTest environment) and ends the process with its status.
// The child reports to the parent in lines; the parent ends it by closing the child's input
// (`wait_for_parent` returns there) or by killing it.
//
// Roles are registered at namespace scope:  const ChildRole holder("holder", &holder_main);
#include <string>
#include <vector>

namespace ombrelis::testing {

using ChildMain = int (*)(const std::vector<std::string>& args);

class ChildRole {
public:
    ChildRole(const char* name, ChildMain main);
};

// In the child: sends one line to the parent at once.
void report(const std::string& line);
// In the child: returns when the parent closes the child's input or ends.
void wait_for_parent();

// In the parent: a running child playing `role` with `args`. Destroying it kills it if it runs.
// Used by one thread.
class ChildProcess {
public:
    ChildProcess(const std::string& role, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's next report; empty when it ended without one.
    std::string read_line();
    // Lets the child's wait_for_parent return.
    void close_input();
    // Waits for the child's end; its exit status (-1 when it did not exit normally).
    int wait();
    // Ends the child at once, as the system kills a process, and waits for it.
    void kill();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace ombrelis::testing
