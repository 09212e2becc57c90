// fold_composed: a fast path for text that is composed at a glance, ICU for the rest; whichever
// path a text takes, the result must be the fold of its NFC.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text.hpp"

using namespace ombrelis;

TEST(FoldComposed, IsTheFoldOfTheCompositionAndTreatsBothSpellingsAlike) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"Cafe\u0301", "caf\u00e9"},
        {"CAF\u00c9", "caf\u00e9"},
        {"E\u0301TE\u0301 \u00c9t\u00e9", "\u00e9t\u00e9 \u00e9t\u00e9"},
        {"q\u0307\u0323", "q\u0323\u0307"},                      // marks put in canonical order
        {"e\u0323\u0302", "\u1ec7"},                            // reordered, then composed
        {"\u1100\u1161\u11a8", "\uac01"},                       // Hangul jamo
        {"\u0344", "\u0308\u0301"},                             // a singleton decomposes
        {"\u037e", ";"},                                        // another, two bytes long
        {"Stra\u00dfe \u2019x\u2019", "strasse \u2019x\u2019"},
        {"\u01f0", "j\u030c"},
        {"\uf02a", "\uf02a"},
        {"Caf\xff" "E\u0301", "caf\ufffd\u00e9"},  // a broken byte is shown as U+FFFD, as fold shows it
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fold_composed(c.text), c.expected) << c.text;
    std::string out = "kept:";
    fold_composed_append(out, "A\u0301");
    EXPECT_EQ(out, "kept:\u00e1");
}

TEST(FoldComposed, AgreesWithFoldingTheNfcOfRandomText) {
    // Pieces chosen to meet each path: ASCII, composed and combining two-byte characters, marks
    // that reorder, longer sequences composed or not.
    const std::vector<std::string> pieces = {
        "a", "E", "Zq ", "\u00e9", "\u00c9", "\u0301", "\u0323", "\u0308", "\u0345", "\u03b9", "\u0399",
        "\u0390", "\u037e", "\u0344", "\u0130", "\u00df", "\u1100", "\u1161", "\u11a8", "\u2019", "\u6f22",
        "\u1e9e", "\u01f0", "\u0958", "\u0915\u093c", "\U00010400", "\u212b", "\u0c95\u0cd5",
    };
    std::mt19937 random(20261216);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (auto n = random() % 8; n > 0; --n) text += pieces[random() % pieces.size()];
        ASSERT_EQ(fold_composed(text), fold(nfc(text))) << ::testing::PrintToString(text);
    }
}
