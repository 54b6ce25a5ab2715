#include "program/KOVStandardTracePlayer.h"

#include "base/KOVPause.h"
#include "comm/KOVCommunication.h"

#include <QAbstractItemModel>

namespace {
// A cell the row does not have reads as empty text.
QString cellText(const QAbstractItemModel *model, int row, int column)
{
    return model->index(row, column).data().toString();
}

// Low 8 bits of a signed 16-bit base-16 number ("0x" accepted); no number gives 0.
uchar hexByte(const QString &text)
{
    bool ok = false;
    const short number = text.toShort(&ok, 16);
    return ok ? uchar(number) : 0;
}

// A sub-register entry copied from the trace ("0x12-0x40") names no plain register: read as a
// number it would give 0 and access register 0 instead. A leading "-" (after blanks, which the
// number reader skips too) is a sign.
bool isSubRegisterText(const QString &text)
{
    return text.trimmed().indexOf(QLatin1Char('-'), 1) > 0;
}
} // namespace

KOVStandardTracePlayer::KOVStandardTracePlayer(QAbstractItemModel *model, KOVCommunication *communication,
                                               QObject *parent)
    : QObject(parent)
{
    this->model = model;
    this->communication = communication;
}

void KOVStandardTracePlayer::execute(int row)
{
    if (!model || row < 0 || row >= model->rowCount())
        return;
    const QString command = cellText(model, row, 0);

    if (command == QLatin1String("Delay")) {
        // A negative or unreadable value must not turn into a pause of its own.
        bool ok = false;
        const short ms = cellText(model, row, 3).toShort(&ok, 10);
        if (ok && ms > 0)
            KOVPause::wait(qMin(int(ms), maxDelayMs));
        return;
    }

    const QString registerText = cellText(model, row, 1);
    if (!communication || isSubRegisterText(registerText))
        return;
    const uchar reg = hexByte(registerText);
    // The results are not examined: a failed line shows in the trace and does not stop a run.
    if (command == QLatin1String("Read")) {
        uchar value = 0;
        communication->readRegister(reg, &value, true, 1);
    } else if (command == QLatin1String("Write")) {
        communication->writeRegister(reg, hexByte(cellText(model, row, 3)), verify, true, 1);
    } else if (command == QLatin1String("Modify")) {
        communication->modifyRegister(reg, hexByte(cellText(model, row, 2)), hexByte(cellText(model, row, 3)), verify,
                                      true, 1);
    }
}

void KOVStandardTracePlayer::executeAll()
{
    if (!model)
        return;
    const int count = model->rowCount();
    for (int row = 0; row < count; ++row)
        execute(row);
}

void KOVStandardTracePlayer::setModel(QAbstractItemModel *model)
{
    this->model = model;
}

void KOVStandardTracePlayer::setCommunication(KOVCommunication *communication)
{
    this->communication = communication;
}
