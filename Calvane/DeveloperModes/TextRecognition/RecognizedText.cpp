/*
 * Turns raw recogniser output into one normalised string with a verdict, then answers phrase
 * questions about it. assessRead normalises once and keeps the spaces, so sawText can print a
 * readable line. containsPhrase strips the spaces from copies of both sides at each comparison.
 * lacksPhrase is not the negation of containsPhrase: for a read that does not count, both can be
 * false.
 */
#include "Calvane/DeveloperModes/TextRecognition/RecognizedText.hpp"

#include <QHash>
#include <QString>

namespace calvane {
namespace {

// Lower-case Cyrillic letters the recogniser may return for Latin letters of the same shape.
const QHash<char16_t, QChar>& lookAlikes() {
    static const QHash<char16_t, QChar> table{
        {u'\u0433', u'r'}, {u'\u0440', u'p'}, {u'\u043E', u'o'}, {u'\u0430', u'a'},
        {u'\u0435', u'e'}, {u'\u0441', u'c'}, {u'\u0445', u'x'}, {u'\u0443', u'y'},
        {u'\u043A', u'k'}, {u'\u043C', u'm'}, {u'\u0442', u't'}, {u'\u043D', u'h'},
    };
    return table;
}

std::string withoutSpaces(std::string text) {
    std::erase(text, ' ');
    return text;
}

}  // namespace

std::string normalizeRecognizedText(std::string_view text) {
    // Lower-casing comes first because the look-alike table has only lower-case keys: U+0421
    // becomes U+0441 here, and only then maps to "c".
    const QString lowered = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    QString mapped;
    mapped.reserve(lowered.size());
    for (const QChar c : lowered) {
        switch (c.unicode()) {
        case u'\uFB01': mapped += QStringLiteral("fi"); break;
        case u'\uFB02': mapped += QStringLiteral("fl"); break;
        case u'\u2018':
        case u'\u2019': mapped += QLatin1Char('\''); break;
        case u'\u202F':
        case u'\u00A0': mapped += QLatin1Char(' '); break;
        // A character without a table entry is its own default and passes through unchanged.
        default: mapped += lookAlikes().value(c.unicode(), c);
        }
    }
    return mapped.simplified().toStdString();
}

RecognizedText assessRead(std::optional<std::string_view> text, bool overflows) {
    RecognizedText read;
    if (text) read.text = normalizeRecognizedText(*text);
    // The first reason that applies wins, so a cut-off panel whose header was not read is reported
    // as noHeader, not panelScrolls.
    if (read.text.empty())
        read.problem = ReadProblem::nothingRecognised;
    else if (withoutSpaces(read.text).find("calvane") == std::string::npos)
        read.problem = ReadProblem::noHeader;
    else if (overflows)
        read.problem = ReadProblem::panelScrolls;
    else
        read.problem = ReadProblem::none;
    return read;
}

bool containsPhrase(const RecognizedText& read, std::string_view phrase) {
    const auto wanted = withoutSpaces(normalizeRecognizedText(phrase));
    // An empty phrase is found at position 0 of any string, so without the first test an empty
    // read would seem to contain it.
    return !read.text.empty() && withoutSpaces(read.text).find(wanted) != std::string::npos;
}

bool lacksPhrase(const RecognizedText& read, std::string_view phrase) {
    return read.counts() && !containsPhrase(read, phrase);
}

std::string sawText(const RecognizedText& read) {
    switch (read.problem) {
    case ReadProblem::nothingRecognised: return "(nothing recognised)";
    case ReadProblem::noHeader: return read.text + " (no panel header was read)";
    case ReadProblem::panelScrolls: return read.text + " (the panel scrolls)";
    case ReadProblem::none: break;
    }
    return read.text;
}

}  // namespace calvane
