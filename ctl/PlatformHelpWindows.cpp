#include "ctl/PlatformHelp.h"

#include <utility>

QString platformHelp(const QString &text)
{
    const std::pair<const char *, const char *> words[] = {
        {"$XDG_DATA_HOME/yw3108/lightning.jsonl", "%LOCALAPPDATA%\\yw3108\\lightning.jsonl"},
        {"$XDG_CONFIG_HOME/yw3108/\n", "%LOCALAPPDATA%\\yw3108\\\n"},
        {"SIGINT and SIGTERM end it too.", "Ctrl+C and Ctrl+Break end it too."},
        {"beside yw3108ctl or in\n                         /usr/share/yw3108 (--map names another)",
         "beside yw3108ctl.exe (--map names\n                         another)"},
        {"then beside yw3108ctl;", "then beside yw3108ctl.exe;"},
    };
    QString translated = text;
    for (const auto &[linuxWords, windowsWords] : words)
        translated.replace(QLatin1String(linuxWords), QLatin1String(windowsWords));
    return translated;
}
