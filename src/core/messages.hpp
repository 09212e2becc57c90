#pragma once
// Translatable messages. A Message is an immutable value (shared, cheap to copy) made by any
// thread; its French text is fixed when it is made, other languages are rendered on demand.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombrelis {

class Message;

// A file path shown in a message: written as its native text.
struct PathText {
    std::string text;
};

// A field or part value: text, number, path or nested message.
class Value {
public:
    Value(const char* text) : v_(std::string(text)) {}
    Value(std::string text) : v_(std::move(text)) {}
    Value(std::string_view text) : v_(std::string(text)) {}
    // UTF-8 whatever the platform: string() would use the Windows code page there.
    Value(const std::filesystem::path& path) : v_(PathText{utf8(path)}) {}
    Value(PathText path) : v_(std::move(path)) {}
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    Value(T number) : v_(static_cast<std::int64_t>(number)) {}
    Value(const Message& message);

    // The value as text in the given language (messages rendered, numbers in plain digits).
    std::string text(std::string_view language) const;
    const Message* message() const;
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const std::int64_t* number() const { return std::get_if<std::int64_t>(&v_); }

private:
    static std::string utf8(const std::filesystem::path& path) {
        auto text = path.u8string();
        return std::string(reinterpret_cast<const char*>(text.data()), text.size());
    }
    std::variant<std::string, std::int64_t, PathText, std::shared_ptr<const Message>> v_;
};

using Fields = std::vector<std::pair<std::string, Value>>;

class Message {
public:
    // A keyed message; prefer msg().
    Message(std::string key, Fields fields = {});

    const std::string& key() const { return data_->key; }
    const Fields& fields() const { return data_->fields; }
    bool joined() const { return data_->separator.has_value(); }
    const std::optional<std::string>& separator() const { return data_->separator; }
    const std::vector<Value>& parts() const { return data_->parts; }
    // The field of that name, or null.
    const Value* field(std::string_view name) const;

    // Rendering in one of the languages; any other code renders French.
    std::string localized(std::string_view language) const;
    // The French rendering, fixed at creation.
    const std::string& french() const { return data_->french; }
    const std::string& str() const { return data_->french; }
    operator const std::string&() const { return data_->french; }

    friend bool operator==(const Message& a, const Message& b) { return a.french() == b.french(); }
    friend bool operator==(const Message& a, std::string_view b) { return a.french() == b; }
    friend bool operator==(const Message& a, const char* b) { return a.french() == b; }
    // Without it a std::string would also convert to a Message (its key) and be ambiguous.
    friend bool operator==(const Message& a, const std::string& b) { return a.french() == b; }
    friend std::string operator+(const Message& a, std::string_view b) { return a.french() + std::string(b); }
    friend std::string operator+(std::string_view a, const Message& b) { return std::string(a) + b.french(); }

private:
    friend Message join(std::string separator, std::vector<Value> parts);
    struct Data {
        std::string key;
        Fields fields;
        std::optional<std::string> separator;
        std::vector<Value> parts;
        std::string french;
    };
    Message() = default;
    std::shared_ptr<const Data> data_;
};

std::ostream& operator<<(std::ostream& out, const Message& message);

// Makes a keyed message with named fields.
Message msg(std::string key, Fields fields = {});
// Key + ".one" when count is exactly 1, else key + ".other"; the count becomes the field "count".
Message plural(std::string key, std::int64_t count, Fields fields = {});
// A joined message: parts rendered one by one and separated by the separator.
Message join(std::string separator, std::vector<Value> parts);

// The rendering of a message in a language; any other value unchanged.
std::string render(const Message& message, std::string_view language);
inline std::string render(const std::string& text, std::string_view) { return text; }
std::string render(const Value& value, std::string_view language);

// The code if it is one of LANGUAGES, else "fr".
std::string language_code(std::string_view code);

struct Language {
    const char* code;
    const char* name;
};
inline constexpr Language LANGUAGES[] = {{"fr", "Français"}, {"en", "English"}, {"es", "Español"}};

// The message catalogues: filled once at start-up, read-only afterwards.
using MessageCatalogue = std::map<std::string, std::string, std::less<>>;
// Reads fr.json, en.json and es.json from the folder; throws InvalidValue on a missing,
// non-UTF-8, non-JSON or non-object file, leaving the loaded catalogues unchanged.
void load_catalogues(const std::filesystem::path& folder);
// The folder "locales" beside the running program.
std::filesystem::path default_locales_folder();
// Read-only view of one language's catalogue (empty if not loaded).
const MessageCatalogue& catalogue_of(std::string_view language);

}  // namespace ombrelis
