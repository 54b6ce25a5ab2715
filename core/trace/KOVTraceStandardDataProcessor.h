#pragma once

#include "trace/KOVTraceInterface.h"

// The installed data processor: register operations in hexadecimal, telegrams as inherited.
class KOVTraceStandardDataProcessor : public KOVTraceInterface
{
public:
    // A register text "reg-subreg" (a sub-register entry) is rendered as "0x<reg>-0x<subreg>".
    bool processOperation(int trcLevel, const QStringList &operation, QStringList &row) override;
};
