#pragma once

#include <QString>
#include <QVector>

#include <memory>

// Plain values built from the register description file; the document owns none of them.

struct BitDescription
{
    quint16 number = 0;
    bool ro = false;
    bool used = true;
    QString tooltip;
};

// How a sub-register is selected: its sub-address goes into the listed bits of a control register.
struct RegisterControl
{
    quint16 address = 0;
    QVector<quint16> bits;

    // Bits above 7 fall outside the 8-bit control register and are dropped.
    quint8 mask() const
    {
        unsigned sum = 0;
        for (quint16 bit : bits) {
            if (bit < 8)
                sum += 1u << bit;
        }
        return quint8(sum);
    }
};

struct RegisterDescription
{
    QString address;
    QString name;
    QString tooltip;
    quint16 block = 0;
    QVector<BitDescription> bits;             // always 8 entries, index = bit number
    std::unique_ptr<RegisterControl> control; // null without a valid control element
    bool readOnly = false;                    // all 8 bits read-only
};

// One register that bulk reads include.
struct ReadoutEntry
{
    quint16 address = 0;
    quint16 block = 0;
    bool isSubRegister = false;
    quint8 subAddress = 0xFF;
    std::unique_ptr<RegisterControl> control; // only for sub-registers
};
