/*
 * Pins down normalisation, the verdict on a read and the phrase tests with plain strings, so
 * neither an engine nor an image is needed. Reads are built through assessRead, which means the
 * phrase tests also depend on its normalisation and its order of reasons.
 */
#include "Calvane/DeveloperModes/TextRecognition/RecognizedText.hpp"

#include <gtest/gtest.h>

namespace calvane {
namespace {

TEST(NormalizeRecognizedText, MapsEveryFormIntoOne) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"fan\u2019s  Speed\nHigh", "fan's speed high"},
        {"\u0441hrome", "chrome"},                     // Cyrillic es, Latin rest
        {"\u043D\u043E\u0441\u0442", "hoct"},          // Cyrillic en becomes Latin h
        {"\u0433\u0440\u0430\u0435\u0445\u0443\u043A\u043C\u0442", "rpaexykmt"},
        {"1.4\u00A0W", "1.4 w"},
        {"3,600\u202FRPM", "3,600 rpm"},
        {"\uFB01le \uFB02ow", "file flow"},
        {"can\u2018t", "can't"},
        {"  \t Fans ARE   off \r\n", "fans are off"},
        {"", ""},
        {" \n\t ", ""},
        {"Xcode Is Spinning Up", "xcode is spinning up"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeRecognizedText(c.text), c.expected) << c.text;
}

TEST(AssessRead, CountsOnlyAWholePanelWithItsHeader) {
    const std::string header = "Calvane Fans are off";
    EXPECT_EQ(assessRead(std::nullopt, false).problem, ReadProblem::nothingRecognised);
    EXPECT_EQ(assessRead(std::string_view(" \n"), false).problem, ReadProblem::nothingRecognised);
    // Text was read, but without the header it may be only part of the panel.
    EXPECT_EQ(assessRead(std::string_view("Fans are off"), false).problem, ReadProblem::noHeader);
    // The header is present here, so the overflow flag alone decides the verdict.
    EXPECT_EQ(assessRead(header, true).problem, ReadProblem::panelScrolls);
    const auto read = assessRead(header, false);
    EXPECT_TRUE(read.counts());
    EXPECT_EQ(read.text, "calvane fans are off");
    // The recogniser may split the name.
    EXPECT_TRUE(assessRead(std::string_view("Cal vane"), false).counts());
}

TEST(PhraseMatching, ComparesWithoutSpaces) {
    const auto read = assessRead(std::string_view("Calvane Fans atidlespeed CPU power 1.4W 1,700 RPM"), false);
    // Both sides lose their spaces, so the phrase becomes "fansatidlespeed" and matches although
    // the read ran three words together.
    EXPECT_TRUE(containsPhrase(read, "Fans at idle speed"));
    EXPECT_TRUE(containsPhrase(read, "1.4 W"));
    // The no-break space first becomes a plain one and is then removed, leaving "1,700rpm" on both
    // sides.
    EXPECT_TRUE(containsPhrase(read, "1,700\u00A0rpm"));
    EXPECT_FALSE(containsPhrase(read, "mac power"));
    EXPECT_TRUE(lacksPhrase(read, "mac power"));
    EXPECT_FALSE(lacksPhrase(read, "cpu power"));
    // A zero form inside a longer figure is found too.
    const auto tens = assessRead(std::string_view("Calvane 10 W"), false);
    // The read becomes "calvane10w", which contains "0w"; lacksPhrase for "0 w" is therefore false
    // on a panel showing 10 W.
    EXPECT_TRUE(containsPhrase(tens, "0 w"));
    // Saw lines keep the spaces.
    EXPECT_EQ(sawText(read), "calvane fans atidlespeed cpu power 1.4w 1,700 rpm");
}

TEST(PhraseMatching, AbsenceNeedsAReadThatCounts) {
    // With nothing read, neither presence nor absence can be claimed, so both phrase tests answer
    // false.
    const auto empty = assessRead(std::nullopt, false);
    EXPECT_FALSE(containsPhrase(empty, "fans are off"));
    EXPECT_FALSE(lacksPhrase(empty, "fans are off"));
    EXPECT_EQ(sawText(empty), "(nothing recognised)");

    const auto headless = assessRead(std::string_view("Fans are off"), false);
    // Presence needs no complete read: a phrase that was seen is there even when the header is
    // missing. Absence does need one, so the next check is false although the phrase is not in the
    // text.
    EXPECT_TRUE(containsPhrase(headless, "fans are off"));
    EXPECT_FALSE(lacksPhrase(headless, "this mac has no fans"));
    EXPECT_EQ(sawText(headless), "fans are off (no panel header was read)");

    const auto scrolled = assessRead(std::string_view("Calvane Fans are off"), true);
    // The missing phrase could lie in the part that was cut off.
    EXPECT_FALSE(lacksPhrase(scrolled, "this mac has no fans"));
    EXPECT_EQ(sawText(scrolled), "calvane fans are off (the panel scrolls)");

    // Same text and phrase as the scrolled read; only the overflow flag differs, and that is what
    // turns lacksPhrase true.
    const auto whole = assessRead(std::string_view("Calvane Fans are off"), false);
    EXPECT_TRUE(lacksPhrase(whole, "this mac has no fans"));
}

}  // namespace
}  // namespace calvane
