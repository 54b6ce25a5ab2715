// The commands of yw3108ctl, in the order --help lists them.

#include "ctl/YW3108Ctl.h"

#include "ctl/PlatformHelp.h"

const YW3108Ctl::Command YW3108Ctl::commands[] = {
    {"list", "", "the demo boards present, with what selects each",
     "Usage: yw3108ctl list [--device PATH|--serial S|--index N] [--json]\n"
     "Lists the demo boards present, one line each: its index (for --index), application\n"
     "or bootloader, USB vendor and product ID, device path (for --device) and serial\n"
     "number (for --serial; - when the board reports none). With a selector it lists\n"
     "the board that selector matches. Exits with 69 when there is none, saying so\n"
     "on the standard error (--json still prints its empty array).\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl list\n"
     "      1 application 04d8:d001 /dev/hidraw4 A1B2C3\n"
     "  yw3108ctl list --serial A1B2C3 --json\n"
     "\n"
     "JSON: an array of {index, mode (\"application\" or \"bootloader\"), vendor_id,\n"
     "product_id (four hexadecimal digits), path, serial (null when none)}.\n",
     BoardUse::Reads, &YW3108Ctl::list},
    {"info", "", "chip identification, firmware text and firmware number",
     "Usage: yw3108ctl info [--json]\n"
     "Shows the chip identification (register 0x34, which reads 0x42 for the\n"
     "YW3108), the firmware's information text and its number.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl info\n"
     "  yw3108ctl --index 2 info --json\n"
     "\n"
     "JSON: {identification, identified (true for 0x42), firmware (text),\n"
     "firmware_major, firmware_minor, firmware_marker}.\n",
     BoardUse::Reads, &YW3108Ctl::info},
    {"read", "[REG|NAME|all]", "a register, a bit field, or every readable register",
     "Usage: yw3108ctl read [REG|NAME|REG.BIT|REG.HIGH:LOW|all] [--map=FILE] [--json]\n"
     "Reads one register (printed as 0xNN), one bit field (printed in decimal), or\n"
     "every readable register of the register description (the default) with its\n"
     "address and name. REG is a number, decimal or 0x hexadecimal, a register name,\n"
     "or a sub-register as A-S (the form dump writes).\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl read 0x34\n"
     "  yw3108ctl read THRESHOLD.6:4\n"
     "  yw3108ctl read 1.3:0 --json\n"
     "\n"
     "JSON: {address (as the register description writes it: \"1\", \"8-64\"), name (when\n"
     "the description has one), value}; a field adds field (\"6:4\") and mask, and its\n"
     "value is the field's. read all gives an array of {address, name, value}.\n",
     BoardUse::Reads, &YW3108Ctl::read},
    {"write", "REG VALUE",
     "write a register; also NAME=VALUE, NAME.BIT=VALUE and\n"
     "NAME.HIGH:LOW=VALUE for named registers and their bits",
     "Usage: yw3108ctl write REG VALUE [--verify] [--json]\n"
     "       yw3108ctl write REG[.BIT|.HIGH:LOW]=VALUE [--verify] [--map=FILE]\n"
     "Writes a register. A register of the description, by name or by number, is\n"
     "written only in the bits that it lets be written, and a value for its other\n"
     "bits is refused; a bit field is set to VALUE, shifted into place. --verify reads the register back and\n"
     "exits with 65 on a mismatch, telling what was written under which mask and what\n"
     "came back.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl write 1 0x52 --verify\n"
     "  yw3108ctl write THRESHOLD.6:4=5 --json\n"
     "\n"
     "JSON: {address, name (when known), value, verified}; a field adds field and mask.\n",
     BoardUse::Changes, &YW3108Ctl::write},
    {"modify", "REG MASK VALUE", "set the bits of MASK to those of VALUE",
     "Usage: yw3108ctl modify REG MASK VALUE [--verify] [--json]\n"
     "Sets the bits of the register selected by MASK to those of VALUE on the\n"
     "board and prints the register's resulting value. A register of the description\n"
     "takes only a MASK within the bits it lets be written, as write does.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl modify 1 0x0f 0x05\n"
     "  yw3108ctl modify THRESHOLD 0x70 0x50 --verify --json\n"
     "\n"
     "JSON: {address, name (when known), mask, value, result, verified}.\n",
     BoardUse::Changes, &YW3108Ctl::modify},
    {"dump", "", "every readable register as JSON, with its name",
     "Usage: yw3108ctl dump [--map=FILE] [--pretty] > FILE\n"
     "Writes every readable register of the register description as JSON, with\n"
     "its name and the chip identification, for restore.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl dump --pretty > settings.json\n"
     "\n"
     "JSON: {chip (\"YW3108\"), identification, registers: an array of {address, name,\n"
     "value}}.\n",
     BoardUse::Reads, &YW3108Ctl::dump},
    {"restore", "FILE", "write back the writable registers of a dump, verified",
     "Usage: yw3108ctl restore FILE [--map=FILE] [--json]\n"
     "Writes the writable bits of every writable register of a dump back and\n"
     "verifies each; registers without writable bits are listed as skipped. Every\n"
     "entry is understood before anything is written: its address as read takes it\n"
     "(decimal, 0x hexadecimal, a name, or A-S), known to the register description,\n"
     "and a name, where it has one, that agrees with the address, and a register given\n"
     "twice only with one value; otherwise the whole file is refused (66) naming the\n"
     "entry and the reason. A file that is no dump is refused saying where its JSON\n"
     "breaks or which key it lacks; a dump of another chip (its chip or its\n"
     "identification) or one without registers is refused too.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl restore settings.json\n"
     "\n"
     "JSON: an array of {address, name, mask, value (written under mask; the dump's\n"
     "for a skipped register), verified (false for a skipped one)}; a skipped\n"
     "register adds skipped (\"read-only\").\n",
     BoardUse::Changes, &YW3108Ctl::restore},
    {"registers", "", "the registers of the register description, without a board",
     "Usage: yw3108ctl registers [--map=FILE] [--json]\n"
     "Lists the registers of the register description: address, name and the bits\n"
     "that may be written (0x00 for a read-only register). It needs no board.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl registers\n"
     "\n"
     "JSON: an array of {address, name, writable}.\n",
     BoardUse::None, &YW3108Ctl::registers},
    {"history", "", "the lightning log, its times corrected onto this PC's clock",
     "Usage: yw3108ctl history [--csv|--json]\n"
     "Reads the board's lightning log and clock and lists each event with its\n"
     "time corrected for the drift of the board clock, as the history window\n"
     "does. --csv writes the window's export format.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl history --csv > storms.csv\n"
     "\n"
     "JSON: {pc (this PC's time), board_time (the board clock's reading), log_started\n"
     "(the log's start on the board clock), drift_factor, events: an array of {time\n"
     "(corrected), board_time (as logged), distance_km (1 overhead, 63 out of range),\n"
     "distance (as the history window says it)}}, as the journal has them.\n",
     BoardUse::Reads, &YW3108Ctl::history},
    {"watch", "",
     "watch the lightning log: each new event once, kept in a\n"
     "journal; storm tracker and alerts",
     "Usage: yw3108ctl watch [--interval S] [--for S] [--journal PATH] [--jsonl|--csv]\n"
     "                       [--alert-km N] [--until-alert] [--clear-when-full]\n"
     "                       [--auto-settings]\n"
     "                       [--mqtt URL [--mqtt-credentials FILE] [--mqtt-cafile FILE]\n"
     "                       [--mqtt-base TOPIC] [--name NAME] [--no-discovery]\n"
     "                       [--discovery-prefix PREFIX]] [--prometheus-textfile PATH]\n"
     "                       [--config FILE|--no-config]\n"
     "Reads the board's lightning log every --interval seconds (default 10, at\n"
     "least 0.2) and tells each new event once: a line on the standard output\n"
     "(the time and distance, or with --jsonl the journal's JSON object, with\n"
     "--csv a CSV line after a header), after it is on the disk in the journal\n"
     "(--journal, default $XDG_DATA_HOME/yw3108/lightning.jsonl; CSV when its name\n"
     "ends in .csv). A restart on the same journal repeats no event. A journal\n"
     "deleted or replaced is taken up again at its path, or the watch ends with\n"
     "66 when none can be kept there (a folder, a link). Every minute a line on\n"
     "the standard error tells the storm: strikes in 5, 15 and 60 minutes, the\n"
     "nearest, the trend and the all-clear, which comes 30 minutes after the last\n"
     "strike within range. --alert-km N alerts once a storm when lightning comes\n"
     "within N km, and the all-clear after it; alerts go to the standard error,\n"
     "and with --until-alert the first one ends the watch with 0 (1 when it ends\n"
     "without one). --clear-when-full journals a log holding 180 events and then\n"
     "deletes it by setting the board clock, so that new strikes find room,\n"
     "reading sooner while strikes come; a log found full says how many strikes\n"
     "may have been lost. Without it a full log is told once. A board that leaves\n"
     "is waited for. --auto-settings keeps the sensor settings right for the\n"
     "place: a noise event raises the noise floor a step, more than one disturber\n"
     "a minute over 5 minutes raises the lower of watchdog and spike rejection (up\n"
     "to what still hears strikes within 20 km, then masks disturbers), and after\n"
     "15 quiet minutes each goes back a step, never below where it began; one that\n"
     "flaps waits twice as long the next time (up to 4 hours). Each change is a\n"
     "journal record of kind settings (old, new, reason), a line on the standard\n"
     "error (with --jsonl or --csv on the standard output), and the tracker leaves\n"
     "out the strikes of the 2 minutes after it. --for S ends after S seconds; "
     "SIGINT and SIGTERM end it too.\n"
     "Among several boards it needs a selector: --clear-when-full and\n"
     "--auto-settings change the board.\n"
     "\n"
     "--mqtt mqtt://HOST[:PORT] (or mqtts:// for TLS, checked against the system's\n"
     "CA store or --mqtt-cafile) publishes each strike once with QoS 1 on\n"
     "BASE/NAME/strike (the journal's object), the storm's state retained on\n"
     "BASE/NAME/state after each change and each minute, and BASE/NAME/availability,\n"
     "\"online\" while watching and \"offline\" (also the broker's last will, so a\n"
     "station that dies shows so). BASE is --mqtt-base (default yw3108), NAME is\n"
     "--name or else the board's serial number. Home Assistant's discovery goes\n"
     "retained under --discovery-prefix (default homeassistant) unless\n"
     "--no-discovery. Strikes go out from the journal from the last one the broker\n"
     "acknowledged, so a broker that is away (tried again after 0.5 s, doubling up\n"
     "to 60 s) or a restart loses none and repeats none it acknowledged. A user and\n"
     "password come from --mqtt-credentials FILE (lines user=NAME and\n"
     "password=SECRET) or the config file, never from the command line; either file\n"
     "must be readable by you alone. A broker that refuses them (or TLS that fails)\n"
     "ends the watch with exit status 78.\n"
     "--prometheus-textfile PATH writes the figures each minute for node_exporter's\n"
     "textfile collector (yw3108_strikes_total, yw3108_nearest_distance_km,\n"
     "yw3108_board_up, ...), replacing the file whole.\n"
     "\n"
     "Every option of watch can stand in the config file ($XDG_CONFIG_HOME/yw3108/\n"
     "watch.conf, or --config FILE; --no-config reads none) as a key=value line\n"
     "named after the long option (mqtt=mqtts://broker:8883, jsonl=true), with the\n"
     "keys mqtt-user and mqtt-password besides; the command line wins.\n"
     "\n"
     "Through the board service (yw3108d), watch asks for the service's own watch\n"
     "of the board, started with these settings when none runs, and shows its\n"
     "events, alerts and notices the same way; the watch goes on in the service\n"
     "after the tool ends. When one runs already with another journal, clearing or\n"
     "publishing, the tool says which settings are in force and watches on. A board\n"
     "that leaves ends it with 74 (the service watches it again when it is back);\n"
     "--auto-settings needs --direct.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl watch --alert-km 10 --until-alert\n"
     "  yw3108ctl watch --mqtt mqtts://broker.example --mqtt-credentials ~/.mqtt-yw3108\n"
     "  yw3108ctl --serial A1B2C3 watch --jsonl --for 3600 > night.jsonl\n"
     "\n"
     "JSON: with --jsonl each event is the journal's object on a line of its own:\n"
     "{time, board_time, log_started, slot, distance_km, distance, kind, settings}.\n",
     BoardUse::Changes, &YW3108Ctl::watch},
    {"verify", "",
     "the journal checked against a reference lightning\n"
     "network: hits, false alarms, distance error, alerts",
     "Usage: yw3108ctl verify --reference FILE --station LAT,LON [--journal J]\n"
     "                        [--from T] [--to T] [--window S] [--columns MAP]\n"
     "                        [--json|--csv]\n"
     "Holds the journal of the watch (--journal, default the watch's) against the\n"
     "strokes of a reference lightning network, without a board. FILE is CSV with\n"
     "a header line naming the columns time (ISO 8601 with its offset or Z), lat,\n"
     "lon and optionally peak_current_ka (--columns time=Zeit,lat=Breite,lon=Laenge\n"
     "maps other names), or JSON Lines with the same keys. A time without an offset\n"
     "is refused (66) naming the line; a line that is no stroke is skipped and\n"
     "counted; a file over 256 MiB is refused. The station's place is LAT,LON in\n"
     "degrees; distances are great circles on a sphere of 6,371 km.\n"
     "\n"
     "Strokes within 1 s and 10 km of a flash's first stroke are that flash. A\n"
     "lightning event of the chip is a hit when a flash within 60 km lies within\n"
     "--window seconds (default 10) of it, else a false alarm; its distance error is\n"
     "its distance minus that of the nearest such flash; events out of range are\n"
     "counted apart. Detection efficiency is, per band of 10 km up to 40 km, the\n"
     "share of flashes with a lightning event within the window. The hourly alert\n"
     "\"any event within D km in the hour\" is scored against \"any flash within D km\n"
     "in the hour\" for D = 10, 20, 30, 40 (hours from --from, else from the first\n"
     "whole hour of the data, UTC). A storm is the flashes within 40 km with gaps\n"
     "under 30 minutes; its lead time runs from the first chip event to the first\n"
     "flash within 20 km (delay when the chip came later). --from and --to (ISO\n"
     "8601 with offset) bound the period, [from, to).\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl verify --reference strokes.csv --station 52.52,13.40\n"
     "  yw3108ctl verify --reference strokes.jsonl --station 48.1,11.6 --json\n"
     "  yw3108ctl verify --reference s.csv --station 47,8 --csv > pairs.csv\n"
     "\n"
     "JSON: {hits, false_alarms, out_of_range, distance_error_km {median, mean_abs,\n"
     "pairs}, detection_efficiency {\"0-10\", \"10-20\", \"20-30\", \"30-40\": fraction or\n"
     "null}, flashes_by_band, alert_skill {\"10\" ... \"40\": {hits, misses,\n"
     "false_alarms, correct_negatives, pod, far, csi}}, storms [{start, end, flashes,\n"
     "first_flash_20km, first_chip_event, lead_s, delay_s}], settings_in_force,\n"
     "station, window_s, from, to, hours, strokes, flashes, lightning_events,\n"
     "disturbers, noise, inputs}. --csv: one line per hit (event_time, chip_km,\n"
     "flash_time, reference_km, offset_s, error_km, strokes, peak_current_ka).\n",
     BoardUse::None, &YW3108Ctl::verify},
    {"sync-clock", "--yes", "set the board clock to this PC's time; deletes the log",
     "Usage: yw3108ctl sync-clock --yes [--json]\n"
     "Sets the board clock to this PC's local time. The board deletes its\n"
     "lightning log then, so the command needs --yes.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl sync-clock --yes\n"
     "\n"
     "JSON: {clock (the time set)}.\n",
     BoardUse::Changes, &YW3108Ctl::syncClock},
    {"calibrate", "lco|rco", "calibrate the antenna LC oscillator or the RC oscillators",
     "Usage: yw3108ctl calibrate lco|rco [--json]\n"
     "lco tunes the antenna and prints its frequency and the tuning capacitor;\n"
     "rco calibrates the RC oscillators and prints the three frequencies.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl calibrate lco\n"
     "\n"
     "JSON: lco {lco_hz, tuning_step, tuning_capacitor_pf}; rco {trco_hz, srco_hz,\n"
     "lco_hz}.\n",
     BoardUse::Changes, &YW3108Ctl::calibrate},
    {"measure", "", "the frequencies of the TRCO, SRCO and LCO oscillators",
     "Usage: yw3108ctl measure [--json]\n"
     "Prints the frequencies of the TRCO, SRCO and LCO oscillators in Hz.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl measure\n"
     "\n"
     "JSON: {trco_hz, srco_hz, lco_hz}.\n",
     BoardUse::Reads, &YW3108Ctl::measure},
    {"tune", "[--apply]", "the antenna's curve over its 16 tuning steps, and a verdict",
     "Usage: yw3108ctl tune [--repeats=N] [--settle=MS] [--apply] [--json|--csv]\n"
     "Sweeps the antenna's tuning capacitor (register 0x08, bits 3 to 0, 8 pF a\n"
     "step) over its 16 steps: writes each step, waits MS milliseconds (default 2)\n"
     "for the oscillator to settle and measures the LC oscillator N times\n"
     "(default 3). Prints each step's mean frequency, spread and deviation from\n"
     "500 kHz, the verdict (tuned within 3.5 %, at the edge, cannot reach: the\n"
     "antenna's capacitance is too large or too small, out of tolerance, erratic)\n"
     "and the antenna's inductance and capacitance estimated from the curve. The\n"
     "register is put back as it was; --apply writes the best step instead, which\n"
     "the board keeps only after yw3108ctl store. --json gives the report (the best\n"
     "step as best_step), --csv the steps alone, with the verdict on the standard\n"
     "error when the antenna is not tuned. Exits with 0 when it is tuned (also at\n"
     "the edge), with 65 when it is not, with 74 when the board went away or its\n"
     "oscillator gave no frequency (a powered-down chip).\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl tune\n"
     "  yw3108ctl --index 2 tune --apply --json\n"
     "\n"
     "JSON: {verdict, sentence, tuned, at_edge, best_step, best_hz, target_hz,\n"
     "tolerance_percent, inductance_uh, antenna_capacitance_pf, steps: an array of\n"
     "{step, capacitance_pf, mean_hz, spread_hz, deviation_percent, samples_hz}, ...}.\n",
     BoardUse::Changes, &YW3108Ctl::tune},
    {"survey", "[--minutes=N] [--apply] [--store]",
     "measure the place's noise and disturbers and recommend\n"
     "settings",
     "Usage: yw3108ctl survey [--minutes=N] [--apply] [--store] [--json]\n"
     "Surveys the place the board stands in, in fair weather: for each setting it\n"
     "tries, it writes noise floor, watchdog and spike rejection, clears the board's\n"
     "log (by setting its clock) and counts the noise, disturber and lightning\n"
     "events the log then gets, until an event makes the setting noisy or it stood\n"
     "quiet for a minute (longer once a rarer false strike source was met); every\n"
     "lightning event counts as a false strike. It takes up to N minutes of board time\n"
     "(default 30) and recommends the least noise floor without noise, and the\n"
     "watchdog and spike rejection of least sum (ties to the lower watchdog) that\n"
     "keep disturbers at most once a minute and reject every false strike;\n"
     "disturbers are masked only when no pair rejects them. What is left of its\n"
     "time measures the recommendation again, which catches a source rarer than\n"
     "once a minute (a source rarer than once in 10 minutes needs a longer\n"
     "survey). The verdict is quiet\n"
     "(noise floor 2, watchdog 2 and spike rejection 2 suffice), noisy (only the\n"
     "noise floor must rise), disturbed (watchdog or spike rejection must rise, or\n"
     "disturbers be masked) or unusable, with its reason and what the settings\n"
     "cost in real strikes. The settings the chip had are put back at the end, on\n"
     "SIGINT or SIGTERM and on an error; --apply leaves the recommendation in the\n"
     "chip, --store also keeps it on the board. Exits with 0 for quiet, noisy and\n"
     "disturbed, with 65 for unusable, with 74 when the board went away or the\n"
     "survey was interrupted.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl survey\n"
     "  yw3108ctl survey --minutes 60 --apply --json\n"
     "\n"
     "JSON: {recommended: {noise_floor, watchdog, spike_rejection, mask_disturbers},\n"
     "verdict, sentence, cost, rejected_strikes_km, complete, measurements: an array\n"
     "of {noise_floor, watchdog, spike_rejection, mask_disturbers, minutes, noise,\n"
     "disturbers, lightning, noise_per_minute, disturbers_per_minute,\n"
     "lightning_per_minute}, minutes_allowed, applied, stored}.\n",
     BoardUse::Changes, &YW3108Ctl::survey},
    {"buzzer", "[off|lightning|all]", "set the buzzer mode, or show it",
     "Usage: yw3108ctl buzzer [off|lightning|all] [--json]\n"
     "Sets the buzzer to off, lightning only, or lightning and disturbers, and\n"
     "prints the mode the board then reports; without a mode it only prints it.\n"
     "It can change the board, so among several boards it needs a selector.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl buzzer lightning\n"
     "\n"
     "JSON: {buzzer (the mode's name), mode (0 to 2)}.\n",
     BoardUse::Changes, &YW3108Ctl::buzzer},
    {"store", "", "the board stores its current sensor settings",
     "Usage: yw3108ctl store [--json]\n"
     "The board stores its current sensor settings.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl --serial A1B2C3 store\n"
     "\n"
     "JSON: {stored: true}.\n",
     BoardUse::Changes, &YW3108Ctl::store},
    {"restore-defaults", "", "the board returns to its default sensor settings",
     "Usage: yw3108ctl restore-defaults [--json]\n"
     "The board returns the sensor to its default settings.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl restore-defaults\n"
     "\n"
     "JSON: {defaults_restored: true}.\n",
     BoardUse::Changes, &YW3108Ctl::restoreDefaults},
    {"run", "PROGRAM_FILE", "play a register program saved by the trace window",
     "Usage: yw3108ctl run PROGRAM_FILE [--verify] [--json]\n"
     "Plays a register program saved by the trace window (Read, Write, Modify\n"
     "and Delay lines; register, mask and value in hexadecimal, a delay in\n"
     "milliseconds, at most 1000: a longer one is played as 1000 and its result says\n"
     "so) and prints each line's result; telegram rows of a trace and empty rows are\n"
     "skipped. The file is understood whole before any line is played, else refused\n"
     "(66) with the reason: XML that is not well-formed (where it breaks), another\n"
     "root element than LogFile, or a line that names a command the player does not\n"
     "know (they are spelt Read, Write, Modify, Delay) or a value it would misread.\n"
     "Exits with 74 (or 65) when a line failed.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl run night.xml --verify\n"
     "\n"
     "JSON: an array of {line, command, register, mask, value (as the file has them),\n"
     "result (\"OK\", \"done\", \"done, capped at 1000 ms\", \"skipped\" or the failure),\n"
     "register_value (after an OK register line)}.\n",
     BoardUse::Changes, &YW3108Ctl::runProgram},
    {"flash", "IMAGE", "upgrade the board's firmware from an image file",
     "Usage: yw3108ctl flash IMAGE [--json]\n"
     "Checks the image and every other file the update needs (an image for the newer\n"
     "bootloader needs the bootloader's update image,\n"
     "PIC24F_USB_HID_Bootloader_Upgrade.bin, in the working directory or beside\n"
     "yw3108ctl), restarts the board into its bootloader and programs the image with\n"
     "the program's firmware upgrader; a progress bar goes to the standard error when\n"
     "it is a terminal, in place of the upgrader's messages when they would go to a\n"
     "terminal too. --json leaves those messages out. It is refused while another\n"
     "board waits in its bootloader. Exits with the upgrader's code.\n"
     "\n"
     "Examples:\n"
     "  yw3108ctl flash application.bin\n"
     "\n"
     "JSON: {flashed: true, image}.\n",
     BoardUse::Changes, &YW3108Ctl::flash},
};

const YW3108Ctl::Command *YW3108Ctl::findCommand(const QString &name)
{
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

namespace {
// The files of watch, under the names the help gives them (on Windows: PlatformHelpWindows.cpp).
const char watchFiles[] = "  $XDG_DATA_HOME/yw3108/lightning.jsonl\n"
                          "                         watch's journal of the events (--journal names another;\n"
                          "                         without XDG_DATA_HOME, ~/.local/share/yw3108/)\n"
                          "  JOURNAL.mqtt-position  beside the journal: the last strike the MQTT broker\n"
                          "                         acknowledged, from which watch --mqtt goes on\n"
                          "  $XDG_CONFIG_HOME/yw3108/watch.conf\n"
                          "                         watch's config file (--config names another; without\n"
                          "                         XDG_CONFIG_HOME, ~/.config/yw3108/watch.conf)\n"
                          "  /usr/lib/systemd/user/yw3108-watch.service\n"
                          "                         the systemd user unit that runs watch with watch.conf:\n"
                          "                         systemctl --user enable --now yw3108-watch\n";
} // namespace

// Laid out for help2man, which makes the manual page from --help and --version: a usage line,
// the description, then sections whose titles end in a colon. help2man knows no exit status
// section: the build marks that title for it (cmake/Package.cmake), so it comes last, with the
// paragraph on errors.
QString YW3108Ctl::helpText()
{
    // The summaries stand in one column; a usage too wide for it (buzzer's) pushes its summary on.
    constexpr int usageWidth = 21;
    const QString indent(2 + usageWidth + 2, QLatin1Char(' '));
    const auto line = [&indent](const QString &usage, const QString &summary) {
        return QLatin1String("  ") + usage.leftJustified(usageWidth) + QLatin1String("  ")
               + QString(summary).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent) + QLatin1Char('\n');
    };
    QString text = QStringLiteral("Usage: yw3108ctl [OPTION]... COMMAND [ARGUMENT]...\n"
                                  "Work with the YW3108 lightning sensor demo board from the shell: registers, the\n"
                                  "lightning history, oscillators, settings, register programs and firmware.\n"
                                  "\n"
                                  "Commands:\n");
    for (const Command &command : commands) {
        const QString synopsis = QLatin1String(command.synopsis);
        text += line(QLatin1String(command.name) + (synopsis.isEmpty() ? QString() : QLatin1Char(' ') + synopsis),
                     QLatin1String(command.summary));
    }
    // main() answers help itself, before any command runs.
    text += line(QStringLiteral("help COMMAND"), QStringLiteral("the help of one command (also: COMMAND --help)"));
    return platformHelp(
        text
        + QStringLiteral("\n"
                         "REG is a register address, decimal or hexadecimal with 0x; NAME is a register name\n"
                         "of the register description. VALUE and MASK are numbers from 0 to 255.\n"
                         "\n"
                         "With one demo board present every command takes it. With several, a command\n"
                         "that changes the board needs --device, --serial or --index; one that only reads\n"
                         "needs one of them too, or --any to take the first that is free. list shows what\n"
                         "each selector matches.\n"
                         "\n"
                         "JSON (--json): one document on one line; --pretty indents it. Keys are\n"
                         "snake_case. Values, masks, frequencies, distances and counts are numbers;\n"
                         "register addresses are text as the register description writes them (\"1\",\n"
                         "\"8-64\"), USB IDs four hexadecimal digits, device paths and serial numbers text\n"
                         "as list shows them. Times of this PC are ISO 8601 with their offset from UTC\n"
                         "(+00:00 for UTC); the board clock's readings (board_time, log_started) are ISO\n"
                         "8601 without an offset, since the board's clock knows no time zone. Errors never\n"
                         "go into it: they go to the standard error.\n"
                         "\n")
        + optionsHelp(nullptr)
        + QStringLiteral("\n"
                         "Environment:\n"
                         "  YW3108_BOARD=emulated  use the emulated demo board unless --board says otherwise\n"
                         "  YW3108_SERVICE=off     open the board directly, not through the board service\n"
                         "                         (yw3108d) that answers at its socket\n"
                         "  YW3108_VENDOR_ID=HEX   the demo board's USB vendor ID (default 04D8); a value that\n"
                         "                         is no vendor ID is refused (64)\n"
                         "  YW3108_EMULATED_BOARDS=2\n"
                         "                         a second emulated board beside the first\n"
                         "  YW3108_EMULATED_STORM=FILE\n"
                         "                         the emulated board plays the scripted storm of FILE\n"
                         "                         (CSV lines seconds,distance_km) in an empty log\n"
                         "  YW3108_EMULATED_TIME_SCALE=N\n"
                         "                         the emulated board's clock runs N times as fast\n"
                         "  YW3108_EMULATED_SITE=FILE\n"
                         "                         the emulated board stands in the place of FILE (CSV of\n"
                         "                         noise, disturber and strike sources)\n"
                         "  YW3108_EMULATED_ANTENNA=L_uH,C_pF[,NOISE_PERCENT]\n"
                         "                         the emulated board's antenna (default 845,79,0)\n"
                         "\n"
                         "Files:\n"
                         "  register_map.xml       the register description, beside yw3108ctl or in\n"
                         "                         /usr/share/yw3108 (--map names another)\n"
                         "  PIC24F_USB_HID_Bootloader_Upgrade.bin\n"
                         "                         the bootloader's update image, which flash looks for in\n"
                         "                         the working directory, then beside yw3108ctl; the\n"
                         "                         package does not ship one\n")
        + QLatin1String(watchFiles)
        + QStringLiteral("\n"
                         "Exit status:\n"
                         "  0      success; watch --until-alert: an alert came\n"
                         "  1      watch --until-alert: the watch ended without an alert\n"
                         "  1-8    flash: the firmware upgrader's code: 1 no connection to the bootloader,\n"
                         "         2 erase failed, 3 programming failed, 4 start failed, 5 image unreadable,\n"
                         "         6 out of memory, 8 image not for this bootloader\n"
                         "  64     usage: unknown command or option, bad argument, unknown register name,\n"
                         "         several boards and no selector, an unusable YW3108_VENDOR_ID\n"
                         "  65     verify: a value read back differs from the one written; tune: the\n"
                         "         antenna is not tuned; survey: the place is unusable\n"
                         "  66     file: a file cannot be read or is not what the command takes\n"
                         "  69     no board: none found, none matches the selector, it runs its\n"
                         "         bootloader, or its reports are missing or too short\n"
                         "  74     communication: the board did not answer or was lost; output: what the\n"
                         "         command wrote to the standard output was lost (a full disk, a closed\n"
                         "         output)\n"
                         "  75     busy: another program holds the board (its PID and name where the\n"
                         "         system tells them); --wait waits for it\n"
                         "  77     permission: the system refuses access to the board\n"
                         "  78     refused: watch --mqtt: the broker refused the user or password, or TLS\n"
                         "         with it failed\n"
                         "\n"
                         "Errors go to the standard error, one line each. Nothing asks a question; a board\n"
                         "that does not answer ends the command after its time-out of one second (watch\n"
                         "waits for it to come back; flash waits up to 16 seconds for the bootloader to\n"
                         "arrive).\n"));
}

QString YW3108Ctl::commandHelp(const QString &command)
{
    const Command *const row = findCommand(command);
    if (!row)
        return QString();
    // The options stand between the description and the examples.
    QString help = QLatin1String(row->help);
    const int examples = help.indexOf(QLatin1String("\nExamples:\n"));
    return platformHelp(help.insert(examples < 0 ? help.size() : examples + 1, optionsHelp(row) + QLatin1Char('\n')));
}
