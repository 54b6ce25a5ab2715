#pragma once

#include <QJsonObject>
#include <QString>

class KOVCommunication;
class RegisterDescriptionFile;

// A register, or a bit field of one, as a command or a register dump names it, with what the
// register description says of it.
struct RegisterTarget
{
    QString name;        // from the register description, empty for a plain address
    QString addressText; // the description's address text ("1", "5-2")
    QString shownAs;     // how messages name it: as the user wrote it, else in hex
    quint8 address = 0;
    bool isSubRegister = false;
    quint8 subAddress = 0;
    quint16 controlAddress = 0;
    quint8 controlMask = 0;
    quint8 mask = 0xFF;     // the field's bits
    int shift = 0;          // of the field's lowest bit
    quint8 writable = 0xFF; // bits the description lets be written
    bool described = false; // the register description knows it (writable holds)

    // A failed access: code is an exit code of sysexits (65 for a value read back that differs);
    // status, when not 0, the communication's, and message then what was being done.
    struct Failure
    {
        int code = 0;
        int status = 0;
        QString message;
        explicit operator bool() const { return code != 0 || status != 0; }
    };
    static constexpr int VerifyFailed = 65;

    bool isField() const { return mask != 0xFF; }
    QString fieldText() const; // "6:4", "3"
    // The register of that row of the description; false when it describes a sub-register
    // without its control register.
    bool describe(const RegisterDescriptionFile &map, int row);
    // Its address, name and value (and the field) as read and dump give them.
    QJsonObject json(quint8 value) const;

    // The whole register (through its control register for a sub-register); the status.
    int readRaw(KOVCommunication &chip, uchar &raw) const;
    // The field's value.
    Failure read(KOVCommunication &chip, quint8 &value) const;
    // value into the field's bits, read back with verify.
    Failure write(KOVCommunication &chip, quint8 value, bool verify) const;

    static QString hex(int value);
    // A register number or value: "0x" and hexadecimal digits, or decimal; false outside 0 to max.
    static bool parseNumber(const QString &text, int max, int &value);
};
