/*
 * Turns the one flag of a form into settings for each way a test can reach the board: its fields,
 * environment variables or command line options. All four must describe the same board.
 */
#include "support/BoardForm.h"

#include "emulator/DemoBoard.h"

#include <QtTest>

void BoardForm::addRows()
{
    QTest::addColumn<BoardForm>("boardForm");
    QTest::newRow("echoing board") << BoardForm{true};
    QTest::newRow("non-echoing board") << BoardForm{false};
}

BoardForm BoardForm::current()
{
    QFETCH_GLOBAL(BoardForm, boardForm);
    return boardForm;
}

void BoardForm::applyTo(DemoBoard &board) const
{
    board.leadingByte = echoes ? -1 : 0;
    applyTo(*board.bootloader);
}

void BoardForm::applyTo(DemoBoardBootloader::Memory &bootloader) const
{
    bootloader.plainReplies = !echoes;
}

QStringList BoardForm::environment() const
{
    if (echoes)
        return {};
    // runCtl removes both variables from the inherited environment, so returning none for the
    // echoing board leaves the tool its defaults.
    return {QStringLiteral("YW3108_EMULATED_LEADING_BYTE=0"),
            QStringLiteral("YW3108_EMULATED_BOOTLOADER_REPLIES=plain-older")};
}

QStringList BoardForm::virtualBoardOptions() const
{
    if (echoes)
        return {};
    return {QStringLiteral("--leading-byte"), QStringLiteral("0"), QStringLiteral("--bootloader-replies"),
            QStringLiteral("plain-older")};
}
