#include "survey/SiteSurveySearch.h"

#include <algorithm>

namespace SiteSurveySearch {

namespace {

using Measurement = SiteSurveyReport::Measurement;
using Settings = SiteSurveyReport::Settings;
constexpr int top = SiteSurveyReport::MaxPairSetting;
constexpr int defaultLevel = 2;

} // namespace

std::optional<Step> next(const QVector<Measurement> &measurements)
{
    int mostNoisy = -1;
    for (const Measurement &m : measurements)
        if (!m.noiseQuiet())
            mostNoisy = std::max(mostNoisy, m.settings.noiseFloor);
    int leastQuiet = SiteSurveyReport::NoNoiseFloor;
    for (const Measurement &m : measurements)
        if (m.noiseQuiet() && m.settings.noiseFloor > mostNoisy)
            leastQuiet = std::min(leastQuiet, m.settings.noiseFloor);
    if (mostNoisy + 1 < leastQuiet)
        return Step{{(mostNoisy + 1 + leastQuiet) / 2, defaultLevel, defaultLevel, false}};

    const int noiseFloor = std::min(leastQuiet, int(SiteSurveyReport::MaxNoiseFloor));
    using Evidence = SiteSurveyReport::PairEvidence;
    const Evidence strikes(measurements, Evidence::Of::FalseStrikes);
    const double minutes = strikes.searchMinutes();
    bool disturbersMatter = true;
    const auto at = [&](int w, int s) { return Step{{noiseFloor, w, s, false}, false, minutes, disturbersMatter}; };
    if (strikes.knownNoisy(top, top))
        return std::nullopt;
    if (!strikes.knownQuiet(top, top))
        return at(top, top);
    const bool disturbersStop = !Evidence(measurements, Evidence::Of::Disturbers).knownNoisy(top, top);
    disturbersMatter = disturbersStop;
    const Evidence pairs(measurements, disturbersStop ? Evidence::Of::Both : Evidence::Of::FalseStrikes);

    const SiteSurveyReport::Measurement *least = pairs.best();
    const int leastSum = pairs.leastSum();
    const int leastWatchdog = least ? least->settings.watchdog : top + 1;
    const int leastSpike = least ? least->settings.spikeRejection : top + 1;
    // The pairs ahead of the best of a lower watchdog lie below one pair, those of a lower spike
    // rejection below another: an event there rules out the whole group at once. Each is
    // measured once, for as long as the rarest source seen needs, the silence of the pairs in it
    // being no evidence for it.
    const bool rare = pairs.searchMinutes() > 1;
    const auto group = [&]() -> std::optional<Step> {
        const auto open = [&pairs](int w, int s) {
            return w >= 0 && s >= 0 && !pairs.knownNoisy(w, s) && pairs.minutesAt(w, s) < pairs.searchMinutes();
        };
        if (!least)
            return std::nullopt;
        // With a rare source the groups reach one sum beyond the best, bounded by the quiet
        // pair of the highest watchdog there (the first) and of the highest spike rejection (the
        // second), so that they take in the best too, whose silence may be the source's gap.
        const Measurement *first = rare ? pairs.highestQuiet(leastSum + 1, true) : least;
        const Measurement *second = rare ? pairs.highestQuiet(leastSum + 1, false) : least;
        const int firstSum = first->settings.watchdog + first->settings.spikeRejection;
        const int secondSum = second->settings.watchdog + second->settings.spikeRejection;
        const auto probe = [&](int w, int s) {
            Step step = at(w, s);
            step.minutes = pairs.quietMinutesNeeded();
            return step;
        };
        if (open(first->settings.watchdog - 1, std::min(top, firstSum)))
            return probe(first->settings.watchdog - 1, std::min(top, firstSum));
        if (open(std::min(top, secondSum - 1), second->settings.spikeRejection - 1))
            return probe(std::min(top, secondSum - 1), second->settings.spikeRejection - 1);
        return std::nullopt;
    };
    // With a rare source the groups come first where the best lies just above a noisy pair
    // measured; a best far above every noisy pair makes groups that take in most of the quiet
    // pairs, and the columns narrow it faster.
    const bool groupsFirst = rare && leastSum <= pairs.highestNoisySum() + 2;
    if (groupsFirst)
        if (const std::optional<Step> first = group())
            return first;

    // Column by column from the highest watchdog down, the pairs ahead of the best found so far:
    // first those of a lower sum, then (after the groups, which take them in at once) those of
    // the same sum at a lower watchdog. In each column first the highest of them, which rules out
    // the column when it is not quiet; when it is, bisection below it. A column whose lowest open
    // pair is quiet in the column to its right is taken as the place's edge being level there,
    // which is common: that row is bisected towards the lower watchdogs.
    const auto columns = [&](bool ties) -> std::optional<Step> {
        for (int w = std::min(top, leastSum); w >= 0; --w) {
            int below = 0;
            while (below <= top && pairs.knownNoisy(w, below))
                ++below;
            const int above = std::min(top, (ties && w < leastWatchdog ? leastSum : leastSum - 1) - w);
            if (below > above)
                continue;
            if (w < top && pairs.knownQuiet(w + 1, below) && !pairs.knownQuiet(w, below)) {
                int lowest = 0;
                while (lowest < w && pairs.knownNoisy(lowest, below))
                    ++lowest;
                return at((lowest + w) / 2, below);
            }
            const bool holdsLeast = above < top && pairs.knownQuiet(w, above + 1);
            return at(w, holdsLeast ? (below + above) / 2 : above);
        }
        return std::nullopt;
    };
    if (const std::optional<Step> lower = columns(false))
        return lower;
    if (!groupsFirst)
        if (const std::optional<Step> last = group())
            return last;
    if (const std::optional<Step> tie = columns(true))
        return tie;

    // A rare source missed by one minute is caught while the recommendation is measured again,
    // and the search goes on from what that showed. The search is done once the recommendation,
    // or what lies below it, stood quiet for as long as the rarest source seen needs.
    Step again = at(leastWatchdog, leastSpike);
    const double quietFor = pairs.quietMinutes(leastWatchdog, leastSpike);
    again.confirming = quietFor >= pairs.quietMinutesNeeded();
    again.minutes = std::max(1.0, pairs.quietMinutesNeeded() - quietFor);
    return again;
}

} // namespace SiteSurveySearch
