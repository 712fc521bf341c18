/*
 * Judges three measured heights against each other and the screen's limit. Each comparison gives
 * pass, fail or skip, which becomes one printed line, and a single fail sets the status to 1.
 */
#include "Calvane/DeveloperModes/SizingCheck.hpp"

#include "Calvane/DeveloperModes/CLocaleFormat.hpp"

namespace calvane {
namespace {

enum class Outcome { pass, fail, skip };

const char* word(Outcome o) { return o == Outcome::pass ? "PASS" : o == Outcome::fail ? "FAIL" : "SKIP"; }

}  // namespace

SizingReport sizingVerdict(double h5, double h1, double hx, double limit) {
    // At the limit already with five apps, one app may well fill the screen too.
    const bool tooShort = h5 >= limit - 1;

    // A clear shrink passes even on a short screen; the skip only replaces a failure. Heights of
    // 600 and 450 pass, as 500 > 450.
    const Outcome shrinks = h5 - 100 > h1 ? Outcome::pass : tooShort ? Outcome::skip : Outcome::fail;
    // Growth of 40 pt or less still counts when the limit cut it off: with a limit of 800, 780 to
    // 800 passes.
    const Outcome grows = tooShort                                            ? Outcome::skip
                          : hx > h5 + 40 || (hx > h5 && hx >= limit - 1) ? Outcome::pass
                                                                              : Outcome::fail;
    // One point of tolerance absorbs rounding in the measured heights.
    const Outcome bounded = h5 <= limit + 1 && h1 <= limit + 1 && hx <= limit + 1 ? Outcome::pass : Outcome::fail;

    SizingReport report;
    report.lines.push_back(cFormat("%s popover height: %.0f pt with 5 apps \u2192 %.0f pt with 1 app%s", word(shrinks), h5,
                                   h1, shrinks == Outcome::skip ? " (this screen is too short to show it shrinking)" : ""));
    report.lines.push_back(cFormat("%s popover height: %.0f pt collapsed \u2192 %.0f pt with a row expanded%s",
                                   word(grows), h5, hx, grows == Outcome::skip ? " (this screen is too short to show it growing)" : ""));
    report.lines.push_back(
        cFormat("%s the panel never gets taller than this screen allows (%.0f pt)", word(bounded), limit));
    report.status = shrinks == Outcome::fail || grows == Outcome::fail || bounded == Outcome::fail ? 1 : 0;
    return report;
}

}  // namespace calvane
