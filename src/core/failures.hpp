#pragma once
// The failure kinds. The program's own failures carry one Message; failures of the operating
// system and of SQLite carry their own untranslated text.
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/messages.hpp"

namespace ombrelis {

class Failure : public std::runtime_error {
public:
    explicit Failure(const Message& message) : std::runtime_error(message.french()), message_(message) {}
    explicit Failure(const std::string& text) : std::runtime_error(text) {}
    // The message carried, if the failure carries exactly one message.
    const std::optional<Message>& message() const { return message_; }
    // The name of the failure's kind, shown when it has no text.
    virtual const char* kind() const { return "Failure"; }

private:
    std::optional<Message> message_;
};

#define OMBRELIS_FAILURE(Name, Base)                      \
    class Name : public Base {                            \
    public:                                               \
        using Base::Base;                                 \
        const char* kind() const override { return #Name; } \
    }

// Bad input, or data that changed meanwhile.
OMBRELIS_FAILURE(InvalidValue, Failure);
// The operating system refused (locks, files, shell).
OMBRELIS_FAILURE(OsError, Failure);
// A book or companion file that cannot be used: a kind of invalid value.
OMBRELIS_FAILURE(MetadataError, InvalidValue);
// A backup or session-slot refusal: a kind of invalid value.
OMBRELIS_FAILURE(BackupError, InvalidValue);
OMBRELIS_FAILURE(Cancelled, Failure);
// The duplicate check's ReadProblem carries the issue it raises (core/duplicates).

// A failure of SQLite with its own text and (extended) result code.
class DatabaseError : public Failure {
public:
    DatabaseError(const std::string& text, int code, int extended_code)
        : Failure(text), code_(code), extended_code_(extended_code) {}
    // A failure the user can act on, said in words (SQLite's own text is one of its fields).
    DatabaseError(const Message& message, int code, int extended_code)
        : Failure(message), code_(code), extended_code_(extended_code) {}
    const char* kind() const override { return "DatabaseError"; }
    int code() const { return code_; }
    int extended_code() const { return extended_code_; }
    // A UNIQUE or PRIMARY KEY constraint was violated.
    bool is_uniqueness_violation() const;
    bool is_busy() const;

private:
    int code_;
    int extended_code_;
};

// What a failure is shown by: its message if it carries one, else its text, else its kind's name.
std::variant<Message, std::string> error_text(const std::exception& failure);
// error_text as a message field value.
Value error_value(const std::exception& failure);

}  // namespace ombrelis
