/*
 * Renders messages in three languages from JSON catalogues. A Message is either a catalogue key
 * with named fields or parts joined by a separator. Its index-0 text is rendered once, at
 * construction, and cached; other languages are rendered on each request. render_in picks the
 * template and fill substitutes the fields, with nested messages rendered recursively.
 * load_catalogues must run before any message is made, since a message built while the catalogues
 * are empty caches text built from its key.
 */
#include "core/messages.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <array>
#include <fstream>
#include <mutex>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/failures.hpp"

namespace ombrelis {
namespace {

// The loaded catalogues, in LANGUAGES order. Written once at start-up, before any message is
// made; read-only afterwards, so readers need no lock.
std::array<MessageCatalogue, 3>& catalogues() {
    static std::array<MessageCatalogue, 3> loaded;
    return loaded;
}

// Unknown codes map to index 0, the language whose text Message caches at construction.
int language_index(std::string_view code) {
    for (int i = 0; i < 3; ++i)
        if (code == LANGUAGES[i].code) return i;
    return 0;
}

const std::string* lookup(int language, std::string_view key) {
    const auto& cat = catalogues()[static_cast<std::size_t>(language)];
    auto it = cat.find(key);
    return it == cat.end() ? nullptr : &it->second;
}

std::string fill(std::string_view tpl, const Fields& fields, int language);

// A joined message concatenates its parts, each rendered in the same language. A keyed message
// whose key is missing from the requested catalogue is rendered wholly in index 0, its fields
// included. If index 0 lacks the key too, the key itself serves as the template, so the gap shows
// as the key.
std::string render_in(const Message& m, int language) {
    if (m.joined()) {
        std::string out;
        bool first = true;
        for (const Value& part : m.parts()) {
            if (!first) out += *m.separator();
            first = false;
            out += part.text(LANGUAGES[language].code);
        }
        return out;
    }
    const std::string* tpl = lookup(language, m.key());
    if (!tpl) {
        language = 0;
        tpl = lookup(0, m.key());
    }
    if (!tpl) return fill(m.key(), m.fields(), language);
    return fill(*tpl, m.fields(), language);
}

std::string fill(std::string_view tpl, const Fields& fields, int language) {
    std::string out;
    out.reserve(tpl.size() + 16);
    for (std::size_t i = 0; i < tpl.size(); ++i) {
        char c = tpl[i];
        // A doubled brace is a literal one: "{{x}}" gives "{x}", with the first pair taken at i 0
        // and the second at i 3.
        if ((c == '{' || c == '}') && i + 1 < tpl.size() && tpl[i + 1] == c) {
            out += c;
            ++i;
            continue;
        }
        if (c == '{') {
            // The name runs to the first closing brace, and if several fields share that name the
            // last one wins. With the field count=3, "{count} livres" gives "3 livres".
            auto close = tpl.find('}', i + 1);
            if (close != std::string_view::npos) {
                std::string_view name = tpl.substr(i + 1, close - i - 1);
                const Value* found = nullptr;
                for (const auto& [field_name, value] : fields)
                    if (field_name == name) found = &value;
                if (found) {
                    out += found->text(LANGUAGES[language].code);
                    i = close;
                    continue;
                }
            }
            // A placeholder with no field stays as written, so the gap is visible.
        }
        out += c;
    }
    return out;
}

// Decodes each sequence from its lead byte and refuses sequences that are truncated, overlong,
// surrogates or above U+10FFFF.
bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A lone trailing lead byte such as C3 gives extra 1 with i+1 equal to the size, so the
        // check fails.
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) return false;
        // The mask keeps the lead byte's payload bits: 5, 4 or 3 bits for 1, 2 or 3 continuation
        // bytes. For "é", C3 A9: 0x03 shifted left by 6 and joined with 0x29 gives 0xE9.
        std::uint32_t cp = extra == 0 ? c : (c & (0x3F >> extra));
        for (int k = 1; k <= extra; ++k) {
            auto n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (n & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

}  // namespace

Value::Value(const Message& message) : v_(std::make_shared<const Message>(message)) {}

const Message* Value::message() const {
    auto p = std::get_if<std::shared_ptr<const Message>>(&v_);
    return p ? p->get() : nullptr;
}

std::string Value::text(std::string_view language) const {
    if (auto s = std::get_if<std::string>(&v_)) return *s;
    if (auto n = std::get_if<std::int64_t>(&v_)) return std::to_string(*n);
    if (auto p = std::get_if<PathText>(&v_)) return p->text;
    return render_in(*std::get<std::shared_ptr<const Message>>(v_), language_index(language));
}

Message::Message(std::string key, Fields fields) {
    auto d = std::make_shared<Data>();
    d->key = std::move(key);
    d->fields = std::move(fields);
    data_ = d;
    // Rendered only after data_ is set, since render_in reads the message through *this. The
    // cached text is fixed, so a later catalogue load does not change it.
    d->french = render_in(*this, 0);
}

const Value* Message::field(std::string_view name) const {
    for (const auto& [field_name, value] : data_->fields)
        if (field_name == name) return &value;
    return nullptr;
}

// Only index 0 is cached; every other language is rendered anew on each call.
std::string Message::localized(std::string_view language) const {
    int index = language_index(language);
    return index == 0 ? data_->french : render_in(*this, index);
}

std::ostream& operator<<(std::ostream& out, const Message& message) { return out << message.french(); }

Message msg(std::string key, Fields fields) { return Message(std::move(key), std::move(fields)); }

// Only a count of exactly 1 takes ".one"; 0, 3 or a negative count takes ".other", so
// plural("files", 3) uses the key "files.other".
Message plural(std::string key, std::int64_t count, Fields fields) {
    fields.emplace_back("count", count);
    return Message(key + (count == 1 ? ".one" : ".other"), std::move(fields));
}

Message join(std::string separator, std::vector<Value> parts) {
    Message m;
    auto d = std::make_shared<Message::Data>();
    d->separator = std::move(separator);
    d->parts = std::move(parts);
    m.data_ = d;
    d->french = render_in(m, 0);
    return m;
}

std::string render(const Message& message, std::string_view language) {
    return message.localized(language_code(language));
}

std::string render(const Value& value, std::string_view language) { return value.text(language_code(language)); }

std::string language_code(std::string_view code) {
    for (const auto& l : LANGUAGES)
        if (code == l.code) return l.code;
    return "fr";
}

// All three files are parsed into a local array, which is installed only once every file passes. A
// failure therefore leaves the catalogues already loaded untouched.
void load_catalogues(const std::filesystem::path& folder) {
    std::array<MessageCatalogue, 3> loaded;
    for (int i = 0; i < 3; ++i) {
        auto path = folder / (std::string(LANGUAGES[i].code) + ".json");
        std::ifstream in(path, std::ios::binary);
        if (!in) throw InvalidValue("message catalogue missing: " + path.string());
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = buffer.str();
        // A byte-order mark is refused even though it is valid UTF-8.
        if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            throw InvalidValue("message catalogue starts with a byte-order mark: " + path.string());
        if (!valid_utf8(text)) throw InvalidValue("message catalogue is not valid UTF-8: " + path.string());
        nlohmann::json doc;
        try {
            doc = nlohmann::json::parse(text);
        } catch (const nlohmann::json::exception& e) {
            throw InvalidValue("message catalogue is not valid JSON: " + path.string() + ": " + e.what());
        }
        if (!doc.is_object()) throw InvalidValue("message catalogue is not a JSON object: " + path.string());
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (!it.value().is_string())
                throw InvalidValue("message catalogue entry is not text: " + path.string() + ": " + it.key());
            loaded[static_cast<std::size_t>(i)][it.key()] = it.value().get<std::string>();
        }
    }
    catalogues() = std::move(loaded);
}

std::filesystem::path default_locales_folder() {
#ifdef _WIN32
    std::wstring exe(32768, L'\0');
    // A result equal to the buffer size means the path was truncated. On that, or on failure, the
    // relative path "locales" is returned instead.
    DWORD length = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (length == 0 || length >= exe.size()) return std::filesystem::path("locales");
    exe.resize(length);
    return std::filesystem::path(exe).parent_path() / "locales";
#else
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::path("locales");
    return exe.parent_path() / "locales";
#endif
}

const MessageCatalogue& catalogue_of(std::string_view language) {
    return catalogues()[static_cast<std::size_t>(language_index(language))];
}

}  // namespace ombrelis
