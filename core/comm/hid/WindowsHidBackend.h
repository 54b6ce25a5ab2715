#pragma once

#include "comm/hid/HidBackend.h"

// Real HID devices through hidapi's Windows backend. hidapi lists the devices and reads and writes
// their interrupt pipes. Beside hidapi's handle each opened device has one of ours on the same
// path for what hidapi 0.13 does not offer on Windows: the report lengths (HidP_GetCaps on the
// device's preparsed data; whether it numbers its reports from its button and value
// capabilities) and output reports through the control pipe (HidD_SetOutputReport). hidapi opens
// devices shared, so an opened device is also claimed by a named kernel object of the session:
// another of our programs that tries to open it finds it held, as flock tells on Linux.
// Paths are lower-cased: the device-change broadcasts name the same interfaces in another case.
// Where hidapi cannot start (Wine 8 lacks a configuration manager function it loads), no device
// is listed and none opens.
class WindowsHidBackend : public HidBackend
{
public:
    WindowsHidBackend();
    ~WindowsHidBackend() override;

    QVector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const QString &path) override;
    // Tries the path again: absent, denied (the system holds keyboards and mice), or held. Windows
    // does not tell who holds a device.
    HidOpenFailure openFailure(const QString &path, QString &holder) override;
};
