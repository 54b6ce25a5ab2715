#include "survey/StrikeReach.h"

#include <algorithm>

namespace StrikeReach {

QVector<int> reportedDistances()
{
    return {1, 5, 6, 8, 10, 12, 14, 17, 20, 24, 27, 31, 34, 37, 40};
}

// An overhead stroke passes every watchdog setting; one at 40 km is lost from watchdog 5 on.
// Spike rejection looks at the pulse's shape, which distance changes less: it loses the far
// strokes only at higher settings.
int rejectingWatchdog(int distanceKm)
{
    return distanceKm <= 3 ? 16 : std::clamp(15 - distanceKm / 4, 0, 15);
}

int rejectingSpikeRejection(int distanceKm)
{
    return distanceKm <= 5 ? 16 : std::clamp(15 - distanceKm / 5, 0, 15);
}

bool rejects(int watchdog, int spikeRejection, int distanceKm)
{
    return watchdog >= rejectingWatchdog(distanceKm) || spikeRejection >= rejectingSpikeRejection(distanceKm);
}

QVector<int> rejectedDistances(int watchdog, int spikeRejection)
{
    QVector<int> lost;
    for (const int km : reportedDistances())
        if (rejects(watchdog, spikeRejection, km))
            lost.append(km);
    return lost;
}

} // namespace StrikeReach
