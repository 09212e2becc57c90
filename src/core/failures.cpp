/*
 * Classifies a SQLite failure by its stored result codes and turns any exception into the text or
 * message that is shown for it.
 */
#include "core/failures.hpp"

#include <sqlite3.h>

namespace ombrelis {

bool DatabaseError::is_uniqueness_violation() const {
    return extended_code_ == SQLITE_CONSTRAINT_UNIQUE || extended_code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool DatabaseError::is_busy() const { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }

std::variant<Message, std::string> error_text(const std::exception& failure) {
    // Only the program's own failures carry a Message or a kind name; any other exception with
    // empty text shows as the word Exception.
    if (auto f = dynamic_cast<const Failure*>(&failure)) {
        if (f->message()) return *f->message();
        std::string text = f->what();
        if (text.empty()) return std::string(f->kind());
        return text;
    }
    std::string text = failure.what();
    if (text.empty()) return std::string("Exception");
    return text;
}

Value error_value(const std::exception& failure) {
    auto t = error_text(failure);
    if (auto m = std::get_if<Message>(&t)) return Value(*m);
    return Value(std::get<std::string>(t));
}

}  // namespace ombrelis
