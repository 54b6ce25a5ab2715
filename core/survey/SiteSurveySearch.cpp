#include "survey/SiteSurveySearch.h"

#include <algorithm>

namespace SiteSurveySearch {

namespace {

using Measurement = SiteSurveyReport::Measurement;
using Settings = SiteSurveyReport::Settings;
constexpr int top = SiteSurveyReport::MaxPairSetting;
constexpr int defaultLevel = 2;
constexpr double confirmMinutes = 3;

struct Pairs
{
    const QVector<Measurement> &measurements;
    bool withDisturbers;

    bool seenQuiet(const Measurement &m) const { return m.strikeQuiet() && (!withDisturbers || m.disturberQuiet()); }
    bool knownNoisy(int w, int s) const
    {
        return std::any_of(measurements.begin(), measurements.end(), [&](const Measurement &m) {
            return !seenQuiet(m) && m.settings.watchdog >= w && m.settings.spikeRejection >= s;
        });
    }
    // A minute without events may have missed a rare source: what was seen at the same or a
    // higher setting overrules it.
    bool quiet(const Measurement &m) const
    {
        return seenQuiet(m) && !knownNoisy(m.settings.watchdog, m.settings.spikeRejection);
    }
    bool knownQuiet(int w, int s) const
    {
        return std::any_of(measurements.begin(), measurements.end(), [&](const Measurement &m) {
            return quiet(m) && m.settings.watchdog <= w && m.settings.spikeRejection <= s;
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
    int mostNoisy = -1;
    for (const Measurement &m : measurements)
        if (!m.noiseQuiet())
            mostNoisy = std::max(mostNoisy, m.settings.noiseFloor);
    int leastQuiet = SiteSurveyReport::NoNoiseFloor;
    for (const Measurement &m : measurements)
        if (m.noiseQuiet() && m.settings.noiseFloor > mostNoisy)
            leastQuiet = std::min(leastQuiet, m.settings.noiseFloor);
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
    // The recommendation is measured until it has stood quiet for confirmMinutes: a rare source
    // missed by one minute is caught then, and the search goes on from what it showed.
    const Settings recommended = SiteSurveyReport::evaluate(measurements).recommended;
    const Settings measured = at(recommended.watchdog, recommended.spikeRejection);
    double minutes = 0;
    for (const Measurement &m : measurements)
        if (m.settings == measured)
            minutes += m.minutes;
    if (minutes < confirmMinutes)
        return measured;
    return std::nullopt;
}

} // namespace SiteSurveySearch
