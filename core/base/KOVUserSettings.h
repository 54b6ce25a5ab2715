#pragma once

#include <QSettings>

// The per-user settings of one application of organisation "kov". They are an INI file on every
// platform, so that tests redirect them with QSettings::setPath and nothing of the real program's
// is touched: on Linux in the native format (~/.config/kov/<application>.conf); on Windows, whose
// native format is the registry, in the INI format (%APPDATA%\kov\<application>.ini). The keys
// are the same on both. A Windows file name holds no control character and none of \/:*?"<>|
// (an internal build's title has a line break); there each of them becomes "_" in the name.
// One file per platform: KOVUserSettingsLinux.cpp, KOVUserSettingsWindows.cpp.
class KOVUserSettings : public QSettings
{
public:
    explicit KOVUserSettings(const QString &application);

    // The folder of the user's own data (the storm journal's): $XDG_DATA_HOME, on Windows
    // %LOCALAPPDATA%; either follows its variable.
    static QString dataFolder();
};
