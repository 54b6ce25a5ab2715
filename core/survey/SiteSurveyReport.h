#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <algorithm>

// What a site survey measured and what it recommends. Each measurement is one spell of board
// time at one setting with the board's log counted by kind; in fair weather every lightning
// event is a false strike. The recommendation follows from the measurements alone:
// - the least noise floor measured without a noise event (8 when none was quiet);
// - of the watchdog and spike rejection pairs measured without a false strike and with
//   disturbers at most once a minute, the one with the least sum, ties to the lower watchdog;
// - when no pair quiets the disturbers, the pair is chosen for the false strikes alone and
//   disturbers are masked.
class SiteSurveyReport
{
    Q_DECLARE_TR_FUNCTIONS(SiteSurveyReport)

public:
    enum class Verdict { Quiet, Noisy, Disturbed, Unusable };

    struct Settings
    {
        int noiseFloor = 2;
        int watchdog = 2;
        int spikeRejection = 2;
        bool maskDisturbers = false;
        bool operator==(const Settings &other) const
        {
            return noiseFloor == other.noiseFloor && watchdog == other.watchdog
                   && spikeRejection == other.spikeRejection && maskDisturbers == other.maskDisturbers;
        }
    };

    struct Measurement
    {
        Settings settings;
        double minutes = 0;
        int noise = 0;
        int disturbers = 0;
        int lightning = 0;
        double perMinute(int count) const { return minutes > 0 ? count / minutes : 0; }
        bool noiseQuiet() const { return noise == 0; }
        bool strikeQuiet() const { return lightning == 0; }
        // Disturbers at most once a minute; the board's own count, unrounded. A spell cut short
        // by another event is no rate: it is allowed a minute's one.
        bool disturberQuiet() const { return disturbers <= std::max(minutes, 1.0); }
    };

    // What the measurements say of the watchdog and spike rejection pairs, taking as given that
    // a higher setting never lets more through. Measurements at one pair count together, and
    // events seen at a pair, or at a higher one, overrule silence. How long silence must last to
    // be trusted follows from the rarest false strike source met so far: three of its mean
    // intervals, at least a minute, at most maxQuietMinutes.
    class PairEvidence
    {
    public:
        enum class Of { FalseStrikes, Disturbers, Both };
        static constexpr double maxQuietMinutes = 10;

        PairEvidence(const QVector<Measurement> &measurements, Of of);
        bool knownNoisy(int watchdog, int spikeRejection) const;
        bool knownQuiet(int watchdog, int spikeRejection) const;
        // The least sum of a pair known quiet (2 x 15 + 1 when none is).
        int leastSum() const;
        // The pair known quiet of least sum, ties to the lower watchdog; null when none is.
        const Measurement *best() const;
        double quietMinutesNeeded() const;
        // How long a pair is measured before the search takes it as quiet for now: one mean
        // interval of the rarest false strike source met, at least a minute.
        double searchMinutes() const;
        // Of the quiet pairs up to this sum, the one of the highest watchdog (or spike
        // rejection); null when none is.
        const Measurement *highestQuiet(int maxSum, bool watchdog) const;
        // The highest sum of a measured pair that was not quiet; -1 when none was.
        int highestNoisySum() const;
        // The minutes measured at the pair.
        double minutesAt(int watchdog, int spikeRejection) const;
        // The minutes of spells without a false strike at the pair or below it, which a source
        // that the pair lets through would have broken.
        double quietMinutes(int watchdog, int spikeRejection) const;

    private:
        bool noisy(const Measurement &m) const;
        bool quiet(const Measurement &m) const;

        QVector<Measurement> pairs;
        QVector<Measurement> spells;
        Of of;
        double interval = 0;
    };

    static constexpr int NoNoiseFloor = 8;
    static constexpr int MaxNoiseFloor = 7;
    static constexpr int MaxPairSetting = 15;
    // Disturbers logged more than this many a minute make a pair too sensitive.
    static constexpr double disturberRate = 1.0;

    static SiteSurveyReport evaluate(const QVector<Measurement> &measurements, bool complete = true);

    QVector<Measurement> measurements;
    Settings recommended;
    Verdict verdict = Verdict::Quiet;
    // The search measured all it needed; false when the time ran out first.
    bool complete = true;
    bool noPairForFalseStrikes = false;
    // No noise floor measured was free of noise; the recommendation then holds the highest.
    bool noiseAboveEvery = false;
    // Reported distances at which the recommended pair would lose real strikes.
    QVector<int> rejectedKm;

    static QString verdictText(Verdict verdict);
    // noise_floor, watchdog, spike_rejection, mask_disturbers.
    static QJsonObject settingsJson(const Settings &settings);
    // Why the verdict, in a sentence.
    QString sentence() const;
    // What the recommended settings cost in real strikes, in a sentence.
    QString costSentence() const;
    QJsonObject json() const;
    // One line per measurement under a header.
    QByteArray csv() const;
};

Q_DECLARE_METATYPE(SiteSurveyReport::Settings)
