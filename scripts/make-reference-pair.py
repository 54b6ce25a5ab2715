#!/usr/bin/env python3
"""Makes a reference network's strokes and a chip's journal from a rule, with the figures that
`yw3108ctl verify` must find in them.

The rule: storms pass the station one after the other, each a cell that moves in a straight line
and gives a flash every 30 to 90 s (one to four strokes within 0.8 s and 3 km of the first). The
chip sees a flash within 40 km with a probability that falls with its distance, reports it one
second later at the chip's distance step nearest to the distance less a bias (the near edge),
and a flash beyond 40 km, when it sees one, as out of range. False alarms and disturbers come at
a rate per hour, never within the window of a flash. The journal is written as the watch writes
it, its times in the station's zone; the strokes carry UTC.

Writes DIR/strokes.csv, DIR/journal.jsonl and DIR/expected.json (the figures the rule gives,
computed here on its own).

    scripts/make-reference-pair.py tests/data/reference
    scripts/make-reference-pair.py --seed 7 --hours 12 --storms 5 /tmp/pair
"""

import argparse
import datetime
import json
import math
import os
import random
import statistics

EARTH_KM = 6371.0
STEPS = [1, 5, 6, 8, 10, 12, 14, 17, 20, 24, 27, 31, 34, 37, 40]
OUT_OF_RANGE = 63
WINDOW_S = 10


def distance_km(lat1, lon1, lat2, lon2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dp, dl = p2 - p1, math.radians(lon2 - lon1)
    a = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * EARTH_KM * math.asin(min(1.0, math.sqrt(a)))


def offset(lat, lon, north_km, east_km):
    # Rounded as the file writes it, so that the figures hold for what is read back.
    return (round(lat + math.degrees(north_km / EARTH_KM), 5),
            round(lon + math.degrees(east_km / (EARTH_KM * math.cos(math.radians(lat)))), 5))


def chip_step(km, bias):
    if km < 2:
        return 1
    estimate = km - bias
    return min(STEPS, key=lambda step: (abs(step - estimate), step))


def iso_utc(ms):
    t = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--seed", type=int, default=3108)
    parser.add_argument("--station", default="52.0,13.0", help="LAT,LON")
    parser.add_argument("--start", default="2020-07-01T12:00:00+00:00")
    parser.add_argument("--hours", type=int, default=6)
    parser.add_argument("--storms", type=int, default=3)
    parser.add_argument("--zone-hours", type=int, default=2, help="the station's UTC offset")
    parser.add_argument("--detect", default="0.95,0.85,0.6,0.35,0.2",
                        help="chance of an event for a flash at 0-10, 10-20, 20-30, 30-40 km, and beyond")
    parser.add_argument("--bias-km", type=float, default=1.5)
    parser.add_argument("--false-per-hour", type=float, default=3)
    parser.add_argument("--disturbers-per-hour", type=float, default=2)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    lat0, lon0 = (float(v) for v in args.station.split(","))
    detect = [float(v) for v in args.detect.split(",")]
    start_ms = int(datetime.datetime.fromisoformat(args.start).timestamp() * 1000)
    end_ms = start_ms + args.hours * 3600 * 1000
    zone = datetime.timezone(datetime.timedelta(hours=args.zone_hours))

    # Storms one after the other, gaps of at least 40 minutes between them.
    flashes = []  # (ms, lat, lon, km, strokes)
    span = (end_ms - start_ms) // args.storms
    for s in range(args.storms):
        t = start_ms + s * span + rng.randint(5, 15) * 60000
        stop = start_ms + (s + 1) * span - 40 * 60000
        bearing = rng.uniform(0, 2 * math.pi)
        pass_km = rng.uniform(0, 25)  # the track's nearest approach
        speed = rng.uniform(0.5, 1.0)  # km a minute
        half = (stop - t) / 60000 * speed / 2
        while t < stop:
            along = -half + (t - start_ms - s * span) / 60000 * speed
            north = pass_km * math.cos(bearing) - along * math.sin(bearing)
            east = pass_km * math.sin(bearing) + along * math.cos(bearing)
            lat, lon = offset(lat0, lon0, north + rng.uniform(-4, 4), east + rng.uniform(-4, 4))
            km = distance_km(lat0, lon0, lat, lon)
            if km <= 60:
                strokes = [(t, lat, lon)]
                for _ in range(rng.choice([0, 0, 1, 2, 3])):
                    dt = strokes[-1][0] - t + rng.randint(50, 250)
                    if dt > 800:
                        break
                    slat, slon = offset(lat, lon, rng.uniform(-2, 2), rng.uniform(-2, 2))
                    strokes.append((t + dt, slat, slon))
                flashes.append((t, lat, lon, km, strokes))
            t += rng.randint(30, 90) * 1000 + rng.randint(0, 999)

    events = []  # (ms, km, kind)
    pairs = []  # (chip km, reference km)
    bands = [[0, 0] for _ in range(4)]
    for t, lat, lon, km, _ in flashes:
        band = min(3, int(km // 10)) if km <= 40 else 4
        seen = rng.random() < detect[band]
        if band < 4:
            bands[band][0] += 1
            bands[band][1] += seen
        if seen:
            at = (t + 1000) // 1000 * 1000
            chip = chip_step(km, args.bias_km) if band < 4 else OUT_OF_RANGE
            events.append((at, chip, "lightning"))
            if band < 4:
                pairs.append((chip, km))

    def quiet_time():
        while True:
            at = rng.randrange(start_ms // 1000, end_ms // 1000) * 1000
            if all(abs(at - f[0]) > (WINDOW_S + 2) * 1000 for f in flashes):
                return at

    false_alarms = []
    for _ in range(round(args.false_per_hour * args.hours)):
        at = quiet_time()
        km = rng.choice(STEPS)
        false_alarms.append((at, km))
        events.append((at, km, "lightning"))
    for _ in range(round(args.disturbers_per_hour * args.hours)):
        events.append((quiet_time(), OUT_OF_RANGE, "disturber"))
    events.sort()

    os.makedirs(args.folder, exist_ok=True)
    with open(os.path.join(args.folder, "strokes.csv"), "w", encoding="utf-8") as out:
        out.write("time,lat,lon,peak_current_ka\n")
        for _, _, _, _, strokes in flashes:
            for t, lat, lon in strokes:
                current = rng.choice([-1, -1, -1, 1]) * rng.uniform(5, 60)
                out.write("%s,%.5f,%.5f,%.1f\n" % (iso_utc(t), lat, lon, current))

    log_started = datetime.datetime.fromtimestamp(start_ms / 1000 - 3600, zone)
    with open(os.path.join(args.folder, "journal.jsonl"), "w", encoding="utf-8") as out:
        for i, (at, km, kind) in enumerate(events):
            local = datetime.datetime.fromtimestamp(at / 1000, zone)
            settings = {"gain": "outdoor", "noise_floor": 2 if i < len(events) // 2 else 3,
                        "watchdog": 2, "spike_rejection": 2, "minimum_strikes": 1}
            distance = ("Storm Far Away" if km == OUT_OF_RANGE else
                        "Storm Overhead" if km == 1 else "%d km" % km)
            record = {"time": local.isoformat(), "board_time": local.strftime("%Y-%m-%dT%H:%M:%S"),
                      "distance_km": km, "distance": distance, "kind": kind, "slot": i % 198 + 1,
                      "log_started": log_started.strftime("%Y-%m-%dT%H:%M:%S"), "settings": settings}
            out.write(json.dumps(record, separators=(",", ":")) + "\n")

    # The figures, from the rule: every event was made for one flash or for none.
    told = [(at, km) for at, km, kind in events if kind == "lightning" and km != OUT_OF_RANGE]
    first = min([f[0] for f in flashes] + [e[0] for e in events])
    last = max([f[0] for f in flashes] + [e[0] for e in events])
    hour0 = first // 3600000
    hours = last // 3600000 - hour0 + 1
    skill = {}
    for d in (10, 20, 30, 40):
        chip = {at // 3600000 for at, km in told if km <= d}
        ref = {f[0] // 3600000 for f in flashes if f[3] <= d}
        hits, misses, fa = len(chip & ref), len(ref - chip), len(chip - ref)
        skill[str(d)] = {"hits": hits, "misses": misses, "false_alarms": fa,
                         "correct_negatives": hours - hits - misses - fa}
    errors = [chip - km for chip, km in pairs]
    expected = {
        "station": args.station,
        "hits": len(pairs),
        "false_alarms": len(false_alarms),
        "out_of_range": sum(1 for _, km, kind in events if kind == "lightning" and km == OUT_OF_RANGE),
        "disturbers": sum(1 for e in events if e[2] == "disturber"),
        "flashes": len(flashes),
        "strokes": sum(len(f[4]) for f in flashes),
        "hours": hours,
        "distance_error_km": {"median": statistics.median(errors),
                              "mean_abs": sum(abs(e) for e in errors) / len(errors)},
        "flashes_by_band": {"%d-%d" % (10 * b, 10 * b + 10): {"flashes": n, "detected": k}
                            for b, (n, k) in enumerate(bands)},
        "alert_skill": skill,
        "storms": args.storms,
    }
    with open(os.path.join(args.folder, "expected.json"), "w", encoding="utf-8") as out:
        json.dump(expected, out, indent=1, sort_keys=True)
        out.write("\n")


if __name__ == "__main__":
    main()
