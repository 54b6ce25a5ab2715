#pragma once

#include "survey/SiteSurveyReport.h"

#include <optional>

// The order in which a site survey tries settings, derived afresh from what was measured so far,
// so that each answer depends on the measurements alone. It takes as given that a higher setting
// never lets more through: a quiet setting makes every higher one quiet, a noisy one every lower
// one noisy, and nothing is measured that follows from that.
//
// First the least quiet noise floor, by bisection over 0 to 7 at watchdog and spike rejection 2
// (which measures the common defaults on the way). Then, at that noise floor, watchdog and spike
// rejection 15: when even that lets false strikes through, no pair will do and the search ends;
// when it quiets the false strikes but not the disturbers, the pairs are searched for the false
// strikes alone. Then column by column from watchdog 15 down, each only among the pairs ahead of
// the best found so far: its highest pair there, and when that is quiet, its least quiet spike
// rejection by bisection. The pairs ahead of the best lie below two pairs, each measured once so
// that an event there rules out its whole group; with a false strike source rarer than once a
// minute these come first. At last the recommendation is measured again for as long as the
// survey may take, which catches a source rarer than a minute; the search is done once the
// recommendation and what lies below it stood quiet for as long as the rarest false strike
// source seen needs (PairEvidence).
// A measurement without events is overruled by any that saw events at the same or a higher
// setting, so a rare source that one minute missed is caught later and the search goes on.
// A measurement ends at the first event that makes its setting noisy, so the noisy settings
// cost seconds; a quiet one lasts a minute while no false strike was seen, and once one was,
// a mean interval of the rarest source met (PairEvidence::searchMinutes).
namespace SiteSurveySearch {

struct Step
{
    SiteSurveyReport::Settings settings;
    // The search is done: this measures the recommendation again.
    bool confirming = false;
    // Board minutes to measure for, unless an event settles it sooner; a confirming step is
    // given all the survey has left.
    double minutes = 1;
    // Disturbers end the measurement once too many; not where no pair stops them.
    bool disturbersMatter = true;
};

// The next settings to measure; nothing when no pair can do (false strikes at the highest).
std::optional<Step> next(const QVector<SiteSurveyReport::Measurement> &measurements);

} // namespace SiteSurveySearch
