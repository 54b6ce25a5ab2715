#pragma once

#include "program/KOVTracePlayerInterface.h"

#include <QObject>

// Plays "Read", "Write", "Modify" and "Delay" lines; every other command is skipped. Register,
// mask and value cells are read in base 16 ("10" is 0x10), delays in decimal milliseconds.
class KOVStandardTracePlayer : public QObject, public KOVTracePlayerInterface
{
    Q_OBJECT
    Q_INTERFACES(KOVTracePlayerInterface)

public:
    KOVStandardTracePlayer(QAbstractItemModel *model, KOVCommunication *communication, QObject *parent = nullptr);

    // The longest pause a Delay line makes; a longer one is cut to it.
    static constexpr int maxDelayMs = 1000;

    void execute(int row) override;
    void executeAll() override;
    void setModel(QAbstractItemModel *model) override;
    void setCommunication(KOVCommunication *communication) override;
};
