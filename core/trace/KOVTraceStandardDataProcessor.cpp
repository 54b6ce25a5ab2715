#include "trace/KOVTraceStandardDataProcessor.h"

namespace {
QString hexNumber(const QString &decimal)
{
    return QStringLiteral("0x%1").arg(decimal.toUInt(), 0, 16);
}

// A sub-register entry carries "reg-subreg"; both parts are shown, not read as one number.
QString hexRegister(const QString &text)
{
    const int dash = text.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return hexNumber(text);
    return hexNumber(text.left(dash)) + QLatin1Char('-') + hexNumber(text.mid(dash + 1));
}
} // namespace

bool KOVTraceStandardDataProcessor::processOperation(int, const QStringList &operation, QStringList &row)
{
    const QString command = operation.value(0);
    const QString reg = hexRegister(operation.value(1));
    const QString mask = hexNumber(operation.value(2));
    const QString value = operation.value(3);
    const QString status = operation.value(4);

    if (command == QLatin1String("Read"))
        row << command << reg << mask << value << status << QStringLiteral("Read Register %1").arg(reg);
    else if (command == QLatin1String("Write"))
        row << command << reg << mask << hexNumber(value) << status << QStringLiteral("Write Register %1").arg(reg);
    else if (command == QLatin1String("Modify"))
        row << command << reg << mask << hexNumber(value) << status
            << QStringLiteral("Modify Register %1, mask %2").arg(reg, mask);
    return true;
}
