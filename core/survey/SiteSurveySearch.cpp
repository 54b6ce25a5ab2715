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
    const auto at = [noiseFloor](int w, int s) { return Step{{noiseFloor, w, s, false}}; };
    using Evidence = SiteSurveyReport::PairEvidence;
    const Evidence strikes(measurements, Evidence::Of::FalseStrikes);
    if (strikes.knownNoisy(top, top))
        return std::nullopt;
    if (!strikes.knownQuiet(top, top))
        return at(top, top);
    const bool disturbersStop = !Evidence(measurements, Evidence::Of::Disturbers).knownNoisy(top, top);
    const Evidence pairs(measurements, disturbersStop ? Evidence::Of::Both : Evidence::Of::FalseStrikes);

    // Column by column, the pairs below the least sum found so far: first the highest of them,
    // which rules out the column when it is not quiet; when it is, bisection below it.
    for (int w = 0; w <= top && w < pairs.leastSum(); ++w) {
        int below = 0;
        while (below <= top && pairs.knownNoisy(w, below))
            ++below;
        const int above = std::min(top, pairs.leastSum() - w - 1);
        if (below > above)
            continue;
        const bool holdsLeast = above < top && pairs.knownQuiet(w, above + 1);
        return at(w, holdsLeast ? (below + above) / 2 : above);
    }
    // A rare source missed by one minute is caught while the recommendation is measured again,
    // and the search goes on from what that showed.
    // The search is done once the recommendation stood quiet for as long as the rarest source
    // seen needs.
    const SiteSurveyReport::Measurement *best = pairs.best();
    Step again = at(best->settings.watchdog, best->settings.spikeRejection);
    again.confirming = pairs.minutesAt(best->settings.watchdog, best->settings.spikeRejection)
                       >= pairs.quietMinutesNeeded();
    return again;
}

} // namespace SiteSurveySearch
