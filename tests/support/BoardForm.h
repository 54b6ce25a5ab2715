#pragma once

#include "emulator/DemoBoardBootloader.h"

#include <QMetaType>
#include <QStringList>

class DemoBoard;

// How the emulated board answers, as the global data of a suite: every test of a suite whose
// initTestCase_data calls addRows runs against the board as it is, whose chip command answers
// lead with their command code and whose bootloader confirms each step with its prefix, the
// command and a status, and once more against a board that does not echo: its chip command
// answers lead with 0 and its bootloader's replies carry only the bytes the program reads.
struct BoardForm
{
    bool echoes = true;

    // The global column "boardForm", one row for each form.
    static void addRows();
    // The form of the current global row; only in a suite with those rows.
    static BoardForm current();

    void applyTo(DemoBoard &board) const;
    void applyTo(DemoBoardBootloader::Memory &bootloader) const;
    // The same for yw3108ctl's emulated board, as NAME=VALUE variables.
    QStringList environment() const;
    // The same for the virtual board, as its options.
    QStringList virtualBoardOptions() const;
};

Q_DECLARE_METATYPE(BoardForm)
