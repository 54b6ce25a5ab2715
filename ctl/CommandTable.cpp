// The commands of yw3108ctl, in the order --help lists them.

#include "ctl/YW3108Ctl.h"

const YW3108Ctl::Command YW3108Ctl::commands[] = {
    {"list", "", "the demo boards present (application or bootloader)",
     "Usage: yw3108ctl list [--json]\n"
     "Lists the demo boards present: application or bootloader, USB vendor and\n"
     "product ID and device path. Exits with 69 when there is none.\n",
     &YW3108Ctl::list},
    {"info", "", "chip identification, firmware text and firmware number",
     "Usage: yw3108ctl info [--json]\n"
     "Shows the chip identification (register 0x34, which reads 0x42 for the\n"
     "YW3108), the firmware's information text and its number.\n",
     &YW3108Ctl::info},
    {"read", "[REG|NAME|all]", "a register, a bit field, or every readable register",
     "Usage: yw3108ctl read [REG|NAME|NAME.BIT|NAME.HIGH:LOW|all] [--map=FILE] [--json]\n"
     "Reads one register (printed as 0xNN), one bit field of a named register\n"
     "(printed in decimal), or every readable register of the register\n"
     "description (the default) with its address and name.\n",
     &YW3108Ctl::read},
    {"write", "REG VALUE",
     "write a register; also NAME=VALUE, NAME.BIT=VALUE and\n"
     "NAME.HIGH:LOW=VALUE for named registers and their bits",
     "Usage: yw3108ctl write REG VALUE [--verify] [--json]\n"
     "       yw3108ctl write NAME[.BIT|.HIGH:LOW]=VALUE [--verify] [--map=FILE]\n"
     "Writes a register. A named register is written only in the bits that its\n"
     "description lets be written; a bit field is set to VALUE, shifted into\n"
     "place. --verify reads the register back and exits with 65 on a mismatch.\n",
     &YW3108Ctl::write},
    {"modify", "REG MASK VALUE", "set the bits of MASK to those of VALUE",
     "Usage: yw3108ctl modify REG MASK VALUE [--verify] [--json]\n"
     "Sets the bits of the register selected by MASK to those of VALUE on the\n"
     "board and prints the register's resulting value.\n",
     &YW3108Ctl::modify},
    {"dump", "", "every readable register as JSON, with its name",
     "Usage: yw3108ctl dump [--map=FILE] > FILE\n"
     "Writes every readable register of the register description as JSON, with\n"
     "its name and the chip identification, for restore.\n",
     &YW3108Ctl::dump},
    {"restore", "FILE", "write back the writable registers of a dump, verified",
     "Usage: yw3108ctl restore FILE [--map=FILE] [--json]\n"
     "Writes the writable bits of every writable register of a dump back and\n"
     "verifies each. A dump of a chip with another identification is refused\n"
     "before anything is written.\n",
     &YW3108Ctl::restore},
    {"history", "", "the lightning log, its times corrected onto this PC's clock",
     "Usage: yw3108ctl history [--csv|--json]\n"
     "Reads the board's lightning log and clock and lists each event with its\n"
     "time corrected for the drift of the board clock, as the history window\n"
     "does. --csv writes the window's export format.\n",
     &YW3108Ctl::history},
    {"sync-clock", "--yes", "set the board clock to this PC's time; deletes the log",
     "Usage: yw3108ctl sync-clock --yes [--json]\n"
     "Sets the board clock to this PC's local time. The board deletes its\n"
     "lightning log then, so the command needs --yes.\n",
     &YW3108Ctl::syncClock},
    {"calibrate", "lco|rco", "calibrate the antenna LC oscillator or the RC oscillators",
     "Usage: yw3108ctl calibrate lco|rco [--json]\n"
     "lco tunes the antenna and prints its frequency and the tuning capacitor;\n"
     "rco calibrates the RC oscillators and prints the three frequencies.\n",
     &YW3108Ctl::calibrate},
    {"measure", "", "the frequencies of the TRCO, SRCO and LCO oscillators",
     "Usage: yw3108ctl measure [--json]\n"
     "Prints the frequencies of the TRCO, SRCO and LCO oscillators in Hz.\n",
     &YW3108Ctl::measure},
    {"buzzer", "[off|lightning|all]", "set the buzzer mode, or show it",
     "Usage: yw3108ctl buzzer [off|lightning|all] [--json]\n"
     "Sets the buzzer to off, lightning only, or lightning and disturbers, and\n"
     "prints the mode the board then reports; without a mode it only prints it.\n",
     &YW3108Ctl::buzzer},
    {"store", "", "the board stores its current sensor settings",
     "Usage: yw3108ctl store [--json]\n"
     "The board stores its current sensor settings.\n",
     &YW3108Ctl::store},
    {"restore-defaults", "", "the board returns to its default sensor settings",
     "Usage: yw3108ctl restore-defaults [--json]\n"
     "The board returns the sensor to its default settings.\n",
     &YW3108Ctl::restoreDefaults},
    {"run", "PROGRAM_FILE", "play a register program saved by the trace window",
     "Usage: yw3108ctl run PROGRAM_FILE [--verify] [--json]\n"
     "Plays a register program saved by the trace window (Read, Write, Modify\n"
     "and Delay lines; register, mask and value in hexadecimal) and prints each\n"
     "line's result. Exits with 74 (or 65) when a line failed.\n",
     &YW3108Ctl::runProgram},
    {"flash", "IMAGE", "upgrade the board's firmware from an image file",
     "Usage: yw3108ctl flash IMAGE [--json]\n"
     "Checks the image, restarts the board into its bootloader and programs the\n"
     "image with the program's firmware upgrader; a progress bar goes to the\n"
     "standard error when it is a terminal, in place of the upgrader's messages\n"
     "when they would go to a terminal too. --json leaves those messages out.\n"
     "Exits with the upgrader's code.\n",
     &YW3108Ctl::flash},
};

const YW3108Ctl::Command *YW3108Ctl::findCommand(const QString &name)
{
    for (const Command &command : commands) {
        if (name == QLatin1String(command.name))
            return &command;
    }
    return nullptr;
}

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
    QString text = QStringLiteral(
        "Usage: yw3108ctl [OPTION]... COMMAND [ARGUMENT]...\n"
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
    return text + QStringLiteral(
        "\n"
        "REG is a register address, decimal or hexadecimal with 0x; NAME is a register name\n"
        "of the register description. VALUE and MASK are numbers from 0 to 255.\n"
        "\n"
        "Options:\n"
        "      --board=real|emulated  the USB bus (default) or the built-in emulated demo\n"
        "                         board\n"
        "      --map=FILE         the register description (default: the installed\n"
        "                         register_map.xml)\n"
        "      --json             JSON on the standard output, for scripts\n"
        "      --csv              history in the history window's export format\n"
        "      --verify           write, modify, run: read each written value back\n"
        "      --yes              confirm sync-clock\n"
        "  -h, --help             display this help and exit\n"
        "      --version          output version information and exit\n"
        "\n"
        "Environment:\n"
        "  YW3108_BOARD=emulated  use the emulated demo board unless --board says otherwise\n"
        "  YW3108_VENDOR_ID=HEX   the demo board's USB vendor ID (default 04D8)\n"
        "\n"
        "Exit status:\n"
        "  0      success\n"
        "  1-8    flash: the firmware upgrader's code: 1 no connection to the bootloader,\n"
        "         2 erase failed, 3 programming failed, 4 start failed, 5 image unreadable,\n"
        "         6 out of memory, 8 image not for this bootloader\n"
        "  64     usage: unknown command or option, bad argument, unknown register name\n"
        "  65     verify: a value read back differs from the one written\n"
        "  66     file: a file cannot be read or is not what the command takes\n"
        "  69     no board: no demo board found, or another program holds it\n"
        "  74     communication: the board did not answer or went away\n"
        "\n"
        "Errors go to the standard error, one line each. Nothing asks a question; a board\n"
        "that does not answer ends the command after its time-out of one second (flash\n"
        "waits up to 16 seconds for the bootloader to arrive).\n");
}

QString YW3108Ctl::commandHelp(const QString &command)
{
    const Command *const row = findCommand(command);
    return row ? QLatin1String(row->help) : QString();
}
