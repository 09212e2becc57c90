/*
 * Checks the message catalogues and how messages render. Before each test, three small JSON
 * catalogues (French, English and Spanish) are written to a temporary folder and loaded. Messages
 * are then built with msg, plural and join and rendered per language through both
 * Message::localized and the free render. The tests fix the language fallback rules, brace
 * escaping, language-code normalisation, the French text taken when a message is made, the text
 * shown for failures, and that a failed load leaves the loaded set unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/failures.hpp"
#include "core/messages.hpp"
#include "support/temp_dir.hpp"

using namespace ombrelis;
using ombrelis::testing::TempDir;
using ombrelis::testing::write_file;

namespace {

// Small catalogues, written as files and loaded like the shipped ones.
const char* FR = R"({
  "greet": "Bonjour {name}",
  "inner": "intérieur",
  "only_fr": "Seulement {inner} et {n}",
  "second_fr": "deuxième",
  "files.one": "{count} fichier",
  "files.other": "{count} fichiers",
  "files_extra.one": "{count} fichier de {who}",
  "files_extra.other": "{count} fichiers de {who}",
  "braces": "{{littéral}} {name} }}",
  "nested_braces": "{{{name}}}",
  "doubled_name": "{{name}}",
  "number": "N={n}",
  "path": "Chemin : {path}",
  "wrap": "[{inner}]"
})";
// English lacks only_fr, second_fr, files_extra, braces and number, so those keys exercise the
// fallback to French. Its "wrap" uses angle brackets where French uses square ones, so a result
// shows which catalogue rendered the outer message.
const char* EN = R"({
  "greet": "Hello {name}",
  "inner": "inner",
  "files.one": "{count} file",
  "files.other": "{count} files",
  "wrap": "<{inner}>"
})";
// Spanish has only greet and inner. Because "wrap" is absent here, the Spanish case renders the
// whole message from French as "[intérieur]", even though Spanish has its own "inner".
const char* ES = R"({
  "greet": "Hola {name}",
  "inner": "interior"
})";

// The three files always carry these names. A missing es.json is enough to make load_catalogues
// throw, as the failed-load test shows.
void write_catalogues(const std::filesystem::path& folder, const std::string& fr, const std::string& en,
                      const std::string& es) {
    write_file(folder / "fr.json", fr);
    write_file(folder / "en.json", en);
    write_file(folder / "es.json", es);
}

// SetUp reloads the catalogues above for every test. Other tests load different catalogues into
// the same set that msg and render read, so each test needs this fresh start.
class Messages : public ::testing::Test {
protected:
    void SetUp() override {
        write_catalogues(dir.path(), FR, EN, ES);
        load_catalogues(dir.path());
    }
    TempDir dir;
};

// make is a factory, so the loop can build the message twice: once for Message::localized and once
// for the free render. Both results are compared with expected.
struct RenderCase {
    const char* name;
    std::function<Message()> make;
    const char* language;
    std::string expected;
};

}  // namespace

TEST_F(Messages, RendersByTheRules) {
    // u8 literals keep the accented names in UTF-8. The expected text below is derived from this
    // path itself, so it matches whatever separator the system joins with.
    const std::filesystem::path some_path = std::filesystem::path(u8"/srv/Été") / u8"Años.epub";
    // Joined with the system's separator: "/srv/Été\Años.epub" on Windows.
    const std::u8string native = some_path.u8string();
    // The French "path" template is "Chemin : {path}". Copying the char8_t bytes into a
    // std::string keeps the UTF-8 unchanged. This is the only case whose expected value is
    // computed at run time, which is why its lambda captures by reference.
    const std::string shown = "Chemin : " + std::string(native.begin(), native.end());
    // The case table pins down the fallback rules. A key missing from the requested language
    // renders wholly in French, nested fields included ("Seulement intérieur et 3" in English). A
    // translated key renders its nested fields in its own language ("<inner>"). A join picks the
    // language part by part ("Hello Ana / deuxième"). "{{" and "}}" are literal braces, so
    // "{{{name}}}" gives "{x}" while "{{name}}" stays "{name}".
    const std::vector<RenderCase> cases = {
        {"plural zero takes other", [] { return plural("files", 0); }, "en", "0 files"},
        {"plural one takes one", [] { return plural("files", 1); }, "en", "1 file"},
        {"plural two takes other", [] { return plural("files", 2); }, "en", "2 files"},
        {"plural one in French", [] { return plural("files", 1); }, "fr", "1 fichier"},
        {"plural zero in French", [] { return plural("files", 0); }, "fr", "0 fichiers"},
        {"plural passes further fields", [] { return plural("files_extra", 3, {{"who", "Ana"}}); }, "fr",
         "3 fichiers de Ana"},
        {"keyed message in each language", [] { return msg("greet", {{"name", "Ana"}}); }, "es", "Hola Ana"},
        {"unnamed fields are ignored", [] { return msg("greet", {{"name", "Ana"}, {"extra", "x"}}); }, "en",
         "Hello Ana"},
        {"French-only key is wholly French, nested field included",
         [] { return msg("only_fr", {{"inner", msg("inner")}, {"n", 3}}); }, "en", "Seulement intérieur et 3"},
        {"French-only key keeps a nested join French",
         [] { return msg("only_fr", {{"inner", join("+", {msg("inner"), msg("greet", {{"name", "B"}})})}, {"n", 1}}); },
         "en", "Seulement intérieur+Bonjour B et 1"},
        {"translated key renders nested fields in its language", [] { return msg("wrap", {{"inner", msg("inner")}}); },
         "en", "<inner>"},
        {"key missing in Spanish falls back to French as a whole",
         [] { return msg("wrap", {{"inner", msg("inner")}}); }, "es", "[intérieur]"},
        {"joined message mixes languages part by part",
         [] { return join(" / ", {msg("greet", {{"name", "Ana"}}), msg("second_fr")}); }, "en", "Hello Ana / deuxième"},
        {"unknown key renders as the key", [] { return msg("no_such_key", {{"name", "x"}}); }, "en", "no_such_key"},
        {"unknown key in French too", [] { return msg("no_such_key"); }, "fr", "no_such_key"},
        {"empty separator concatenates", [] { return join("", {"a", 1, msg("inner")}); }, "en", "a1inner"},
        {"no parts renders empty", [] { return join(", ", {}); }, "en", ""},
        {"nested joined message", [] { return join("|", {join("-", {"a", "b"}), "c"}); }, "fr", "a-b|c"},
        {"doubled braces are literal", [] { return msg("braces", {{"name", "x"}}); }, "fr", "{littéral} x }"},
        {"doubled braces around a placeholder", [] { return msg("nested_braces", {{"name", "x"}}); }, "fr", "{x}"},
        {"doubled braces never make a placeholder", [] { return msg("doubled_name", {{"name", "x"}}); }, "fr",
         "{name}"},
        {"numbers are plain digits", [] { return msg("number", {{"n", 1234567}}); }, "fr", "N=1234567"},
        {"negative and large numbers", [] { return msg("number", {{"n", -9000000000LL}}); }, "fr", "N=-9000000000"},
        {"a path field is its native text", [&] { return msg("path", {{"path", some_path}}); }, "fr", shown},
    };
    // SCOPED_TRACE puts the case name on any failure, since the loop runs every case inside a
    // single test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make().localized(c.language), c.expected);
        // The member and the free function have to agree on every case.
        EXPECT_EQ(render(c.make(), c.language), c.expected);
    }
}

// Only a count of 1 selects ".one". Zero, negative numbers and 11 all select ".other", so no rule
// looks at the last digit. The count is also stored as a numeric field named "count", next to any
// extra fields passed in.
TEST_F(Messages, PluralChoosesKeyAndAddsCount) {
    for (auto [count, key] : std::vector<std::pair<std::int64_t, std::string>>{
             {0, "files.other"}, {1, "files.one"}, {2, "files.other"}, {-1, "files.other"}, {11, "files.other"}}) {
        Message m = plural("files", count, {{"who", "x"}});
        EXPECT_EQ(m.key(), key);
        // field returns null for an absent name, and number() does so for a value that is not a
        // number. ASSERT stops the iteration before the dereference that follows.
        ASSERT_NE(m.field("count"), nullptr);
        ASSERT_NE(m.field("count")->number(), nullptr);
        EXPECT_EQ(*m.field("count")->number(), count);
        ASSERT_NE(m.field("who"), nullptr);
        EXPECT_EQ(*m.field("who")->string(), "x");
    }
}

// A joined message has no key, holds a separator and owns copies of its parts. Here the empty
// separator gives "a" + "interior" in Spanish.
TEST_F(Messages, JoinedMessageHasSeparatorNoKeyAndCopiesItsParts) {
    std::vector<Value> parts = {"a", msg("inner")};
    Message m = join("", parts);
    // The vector is changed after join, so the later size check of 2 shows the message copied the
    // parts instead of referring to them.
    parts.push_back("late");
    EXPECT_TRUE(m.joined());
    EXPECT_TRUE(m.key().empty());
    // The separator is present even though it is an empty string.
    ASSERT_TRUE(m.separator().has_value());
    EXPECT_EQ(*m.separator(), "");
    EXPECT_EQ(m.parts().size(), 2u);
    EXPECT_EQ(m.localized("es"), "ainterior");
    EXPECT_FALSE(msg("inner").joined());
}

// Only the exact lowercase codes "fr", "en" and "es" are recognised. Any other code (another
// language, empty, upper case, a region suffix or a surrounding space) becomes "fr". Plain Values
// render as they are: a string keeps its braces and a number becomes its digits.
TEST_F(Messages, RenderNormalisesTheLanguageCode) {
    Message m = msg("greet", {{"name", "Ana"}});
    for (const char* code : {"de", "", "EN", "fr-FR", " en"}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(render(m, code), "Bonjour Ana");
        EXPECT_EQ(m.localized(code), "Bonjour Ana");
    }
    EXPECT_EQ(render(std::string("texte brut {name}"), "en"), "texte brut {name}");
    EXPECT_EQ(render(Value(42), "en"), "42");
    // A Message wrapped in a Value still renders per language: "de" falls back to French, while
    // "en" gives English.
    EXPECT_EQ(render(Value(m), "de"), "Bonjour Ana");
    EXPECT_EQ(render(Value(m), "en"), "Hello Ana");

    // The mapping behind the renders above. For example, "ES" and "en " are not recognised and
    // give "fr".
    for (auto [code, expected] : std::vector<std::pair<std::string, std::string>>{
             {"fr", "fr"}, {"en", "en"}, {"es", "es"}, {"de", "fr"}, {"", "fr"}, {"ES", "fr"}, {"en ", "fr"}}) {
        EXPECT_EQ(language_code(code), expected) << "code '" << code << "'";
    }
}

// A Message converts to its French text and compares equal to it. This covers ==, binding to a
// const std::string&, + on either side, stream output and str().
TEST_F(Messages, StandsForItsFrenchTextWherePlainTextIsExpected) {
    Message m = msg("greet", {{"name", "Ana"}});
    EXPECT_EQ(m, "Bonjour Ana");
    EXPECT_EQ(m, std::string("Bonjour Ana"));
    EXPECT_EQ(m, msg("greet", {{"name", "Ana"}}));
    // Equality is with the French text only, so the English rendering compares unequal.
    EXPECT_FALSE(m == "Hello Ana");
    const std::string& as_text = m;
    EXPECT_EQ(as_text, "Bonjour Ana");
    EXPECT_EQ(m + "!", "Bonjour Ana!");
    EXPECT_EQ("« " + m, "« Bonjour Ana");
    std::ostringstream out;
    out << m;
    EXPECT_EQ(out.str(), "Bonjour Ana");
    EXPECT_EQ(m.str(), m.french());
}

// The French text is rendered and stored when msg is called. localized reads the catalogues loaded
// at render time. After the reload, the old message keeps "Bonjour Ana" but renders "Hi Ana" in
// English, while a new message takes the new French text.
TEST_F(Messages, FrenchTextIsFixedWhenTheMessageIsMade) {
    Message before = msg("greet", {{"name", "Ana"}});
    TempDir other;
    // An empty JSON object is a valid catalogue.
    write_catalogues(other.path(), R"({"greet": "Salut {name}"})", R"({"greet": "Hi {name}"})", "{}");
    load_catalogues(other.path());
    EXPECT_EQ(before.french(), "Bonjour Ana");
    EXPECT_EQ(before.localized("en"), "Hi Ana");
    EXPECT_EQ(msg("greet", {{"name", "Ana"}}).french(), "Salut Ana");
    // Loading replaces the whole set: keys of the previous catalogues are gone.
    EXPECT_EQ(msg("inner").french(), "inner");
}

// error_text yields a Message when the exception carries one, so the text stays translatable.
// Otherwise it yields the exception's own text, or the kind's name when that text is empty. what()
// of an exception carrying a message gives the French rendering.
TEST_F(Messages, ErrorTextKeepsMessagesAndFallsBackOnTheKindName) {
    Message carried = msg("greet", {{"name", "Ana"}});
    {
        auto shown = error_text(InvalidValue(carried));
        ASSERT_TRUE(std::holds_alternative<Message>(shown));
        EXPECT_EQ(std::get<Message>(shown), "Bonjour Ana");
        EXPECT_EQ(std::get<Message>(shown).localized("en"), "Hello Ana");
        EXPECT_EQ(std::string(BackupError(carried).what()), "Bonjour Ana");
    }
    struct TextCase {
        const char* name;
        std::function<void()> raise;
        std::string expected;
    };
    const std::vector<TextCase> cases = {
        {"own text of an operating-system failure", [] { throw OsError(std::string("Disque plein")); },
         "Disque plein"},
        {"database text shown unchanged", [] { throw DatabaseError("database is locked", 5, 5); },
         "database is locked"},
        {"empty text gives the kind name", [] { throw InvalidValue(std::string()); }, "InvalidValue"},
        {"empty text of each kind", [] { throw Cancelled(std::string()); }, "Cancelled"},
        {"empty database text", [] { throw DatabaseError("", 1, 1); }, "DatabaseError"},
        {"foreign exception keeps its text", [] { throw std::runtime_error("boom"); }, "boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // FAIL() is reached only if raise returned normally. Every case is expected to throw.
            FAIL() << "nothing thrown";
        } catch (const std::exception& e) {
            auto shown = error_text(e);
            ASSERT_TRUE(std::holds_alternative<std::string>(shown));
            EXPECT_EQ(std::get<std::string>(shown), c.expected);
            // error_value gives the same result as a Value: a plain string renders unchanged in
            // English.
            EXPECT_EQ(render(error_value(e), "en"), c.expected);
        }
    }
    // As a field of a caller's message the carried message stays translatable.
    Message wrapper = msg("wrap", {{"inner", error_value(InvalidValue(msg("inner")))}});
    // The carried message stays a Message inside the field, so the English wrapper also renders it
    // in English.
    EXPECT_EQ(wrapper.localized("en"), "<inner>");
    EXPECT_EQ(wrapper.french(), "[intérieur]");
}

// Every spoiled load has to throw InvalidValue and leave the previous set untouched. After each
// one, greet still renders from the fixture's three catalogues. The French catalogue still holds
// only_fr, which the new files never define, so no file of the new set was partly applied.
TEST_F(Messages, FailedLoadKeepsThePreviousCatalogues) {
    struct LoadCase {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
    };
    const std::string good_fr = R"({"greet": "Coucou {name}"})";
    const std::vector<LoadCase> cases = {
        {"missing file", [](const auto& d) { std::filesystem::remove(d / "es.json"); }},
        {"not UTF-8", [](const auto& d) { write_file(d / "en.json", "{\"greet\": \"caf\xE9\"}"); }},
        {"overlong UTF-8", [](const auto& d) { write_file(d / "en.json", "{\"greet\": \"\xC0\xAF\"}"); }},
        {"UTF-16 surrogate", [](const auto& d) { write_file(d / "en.json", "{\"greet\": \"\xED\xA0\x80\"}"); }},
        {"truncated sequence", [](const auto& d) { write_file(d / "es.json", "{\"greet\": \"\xE2\x82\"}"); }},
        {"byte-order mark", [](const auto& d) { write_file(d / "en.json", "\xEF\xBB\xBF{\"greet\": \"Hi\"}"); }},
        {"not JSON", [](const auto& d) { write_file(d / "en.json", "{\"greet\": \"Hi\""); }},
        {"empty file", [](const auto& d) { write_file(d / "fr.json", ""); }},
        {"array", [](const auto& d) { write_file(d / "es.json", R"(["greet", "Hola"])"); }},
        {"plain string", [](const auto& d) { write_file(d / "en.json", R"("greet")"); }},
        {"entry that is not text", [](const auto& d) { write_file(d / "en.json", R"({"greet": 3})"); }},
        {"nested object", [](const auto& d) { write_file(d / "en.json", R"({"files": {"one": "x"}})"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir broken;
        // Each new catalogue has its own greet text ("Coucou", "Hey", "Ey"). If any of them had
        // been applied, it would show up in the checks below.
        write_catalogues(broken.path(), good_fr, R"({"greet": "Hey {name}"})", R"({"greet": "Ey {name}"})");
        c.spoil(broken.path());
        EXPECT_THROW(load_catalogues(broken.path()), InvalidValue);
        Message m = msg("greet", {{"name", "Ana"}});
        EXPECT_EQ(m.french(), "Bonjour Ana");
        EXPECT_EQ(m.localized("en"), "Hello Ana");
        EXPECT_EQ(m.localized("es"), "Hola Ana");
        // count on the French catalogue is 1 only while the fixture's catalogue is still the
        // loaded one.
        EXPECT_EQ(catalogue_of("fr").count("only_fr"), 1u);
    }
    TempDir fine;
    write_catalogues(fine.path(), good_fr, "{}", "{}");
    EXPECT_NO_THROW(load_catalogues(fine.path()));
    // The new English catalogue is empty, so greet falls back to the new French "Coucou Ana".
    EXPECT_EQ(msg("greet", {{"name", "Ana"}}).localized("en"), "Coucou Ana");
}
