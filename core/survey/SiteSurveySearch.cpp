#include "survey/SiteSurveySearch.h"

#include <algorithm>

namespace SiteSurveySearch {

namespace {

using Measurement = SiteSurveyReport::Measurement;
using Settings = SiteSurveyReport::Settings;
constexpr int top = SiteSurveyReport::MaxPairSetting;
constexpr int defaultLevel = 2;

struct Pairs
{
    const QVector<Measurement> &measurements;
    bool withDisturbers;

    bool quiet(const Measurement &m) const { return m.strikeQuiet() && (!withDisturbers || m.disturberQuiet()); }
    bool knownQuiet(int w, int s) const
    {
        return std::any_of(measurements.begin(), measurements.end(), [&](const Measurement &m) {
            return quiet(m) && m.settings.watchdog <= w && m.settings.spikeRejection <= s;
        });
    }
    bool knownNoisy(int w, int s) const
    {
        return std::any_of(measurements.begin(), measurements.end(), [&](const Measurement &m) {
            return !quiet(m) && m.settings.watchdog >= w && m.settings.spikeRejection >= s;
        });
    }
    int leastSum() const
    {
        int sum = 2 * top + 1;
        for (const Measurement &m : measurements)
            if (quiet(m))
                sum = std::min(sum, m.settings.watchdog + m.settings.spikeRejection);
        return sum;
    }
};

} // namespace

std::optional<Settings> next(const QVector<Measurement> &measurements)
{
    int leastQuiet = SiteSurveyReport::NoNoiseFloor;
    int mostNoisy = -1;
    for (const Measurement &m : measurements) {
        if (m.noiseQuiet())
            leastQuiet = std::min(leastQuiet, m.settings.noiseFloor);
        else
            mostNoisy = std::max(mostNoisy, m.settings.noiseFloor);
    }
    if (mostNoisy + 1 < leastQuiet)
        return Settings {(mostNoisy + 1 + leastQuiet) / 2, defaultLevel, defaultLevel, false};

    const int noiseFloor = std::min(leastQuiet, int(SiteSurveyReport::MaxNoiseFloor));
    const auto at = [noiseFloor](int w, int s) { return Settings {noiseFloor, w, s, false}; };
    const Pairs strikes {measurements, false};
    if (!strikes.knownQuiet(top, top) && !strikes.knownNoisy(top, top))
        return at(top, top);
    if (strikes.knownNoisy(top, top))
        return std::nullopt;
    const Pairs pairs {measurements, !Pairs {measurements, true}.knownNoisy(top, top)};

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
    return std::nullopt;
}

} // namespace SiteSurveySearch
