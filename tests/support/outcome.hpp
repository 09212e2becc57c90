#pragma once
// What a call ended with, as one comparable text.
#include <functional>
#include <string>

#include "core/failures.hpp"
#include "core/windows/volumes.hpp"

namespace ombrelis::testing {

// "ok", or the problem's state and message key (or "text:" and the system's text when it carries
// no message), or "os:" and the text of another OsError.
inline std::string outcome(const std::function<void()>& call) {
    try {
        call();
        return "ok";
    } catch (const SourceProblem& p) {
        return p.state() + " " + (p.message() ? p.message()->key() : "text:" + std::string(p.what()));
    } catch (const OsError& e) {
        return "os: " + std::string(e.what());
    }
}

// The message key of the MetadataError a call to the book readers throws, "" when it carries the
// reader's own text, or "<no failure>".
template <typename F>
std::string metadata_failure(F&& operation) {
    try {
        operation();
    } catch (const MetadataError& failure) {
        return failure.message() ? failure.message()->key() : "";
    }
    return "<no failure>";
}

}  // namespace ombrelis::testing
