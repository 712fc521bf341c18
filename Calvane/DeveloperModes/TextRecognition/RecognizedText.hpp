// Text read back from a rendered panel: the one normalised form in which recognised text
// and expected phrases are compared, whether a read counts (the engine ran, the panel's
// header was read and the panel did not scroll), and the phrase tests the developer checks
// use. The recogniser drops spaces ("1.4 W" comes back as "1.4W"), so phrases are matched
// with the spaces of both sides removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calvane {

// Lower-cases (Unicode), maps Cyrillic look-alikes to the Latin letters they resemble, the
// ligatures ﬁ and ﬂ to "fi" and "fl", curly single quotes to "'", no-break and narrow
// no-break spaces to spaces, and collapses every run of white space into one space with
// none at either end.
std::string normalizeRecognizedText(std::string_view text);

// Why a read does not count.
enum class ReadProblem {
    none,
    nothingRecognised,  // the engine did not start or read nothing
    noHeader,           // the panel's header ("calvane") was not among the text
    panelScrolls,       // the panel was taller than its window allows
};

struct RecognizedText {
    std::string text;  // normalised, with its spaces
    ReadProblem problem = ReadProblem::nothingRecognised;

    // A read counts when it shows the whole panel: only then does a missing phrase prove
    // that the panel does not show it.
    bool counts() const { return problem == ReadProblem::none; }

    friend bool operator==(const RecognizedText&, const RecognizedText&) = default;
};

// Judges a read: `text` none when the engine did not start, else what it read (not yet
// normalised); `overflows` whether the panel was cut off by its height limit.
RecognizedText assessRead(std::optional<std::string_view> text, bool overflows);

// The read contains `phrase` once both are normalised and stripped of spaces.
bool containsPhrase(const RecognizedText& read, std::string_view phrase);

// The read counts and does not contain `phrase`.
bool lacksPhrase(const RecognizedText& read, std::string_view phrase);

// What a failed check on this read shows after "saw: ": the text as read, with the
// reason when the read does not count ("(nothing recognised)" for an empty read).
std::string sawText(const RecognizedText& read);

}  // namespace calvane
