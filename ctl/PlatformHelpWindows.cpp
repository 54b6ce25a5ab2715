/*
 * Rewrites the help from Linux's folders, signals and sockets into those of Windows by replacing
 * fixed pieces of text. The pieces sit in a table of pairs, which is worked through from top to
 * bottom on a copy of the help.
 */
#include "ctl/PlatformHelp.h"

#include <utility>

// Each left side must match the help letter by letter, line breaks and indentation included. A
// piece that is not found is passed over without a message, so a change to the help's wording or
// line breaks needs the same change here.
QString platformHelp(const QString &text)
{
    // The whole before its parts: the list of watch's files names folders the lines below change.
    const std::pair<const char *, const char *> words[] = {
        {"  $XDG_DATA_HOME/yw3108/lightning.jsonl\n"
         "                         watch's journal of the events (--journal names another;\n"
         "                         without XDG_DATA_HOME, ~/.local/share/yw3108/)\n"
         "  JOURNAL.mqtt-position  beside the journal: the last strike the MQTT broker\n"
         "                         acknowledged, from which watch --mqtt goes on\n"
         "  $XDG_CONFIG_HOME/yw3108/watch.conf\n"
         "                         watch's config file (--config names another; without\n"
         "                         XDG_CONFIG_HOME, ~/.config/yw3108/watch.conf)\n"
         "  /usr/lib/systemd/user/yw3108-watch.service\n"
         "                         the systemd user unit that runs watch with watch.conf:\n"
         "                         systemctl --user enable --now yw3108-watch\n",
         "  %LOCALAPPDATA%\\yw3108\\lightning.jsonl\n"
         "                         watch's journal of the events (--journal names another)\n"
         "  JOURNAL.mqtt-position  beside the journal: the last strike the MQTT broker\n"
         "                         acknowledged, from which watch --mqtt goes on\n"
         "  %LOCALAPPDATA%\\yw3108\\watch.conf\n"
         "                         watch's config file (--config names another)\n"},
        {"$XDG_DATA_HOME/yw3108/lightning.jsonl", "%LOCALAPPDATA%\\yw3108\\lightning.jsonl"},
        {"$XDG_CONFIG_HOME/yw3108/\n", "%LOCALAPPDATA%\\yw3108\\\n"},
        {"SIGINT and SIGTERM end it too.", "Ctrl+C and Ctrl+Break end it too."},
        {"beside yw3108ctl or in\n                         /usr/share/yw3108 (--map names another)",
         "beside yw3108ctl.exe (--map names\n                         another)"},
        {"then beside yw3108ctl;", "then beside yw3108ctl.exe;"},
        {"$XDG_RUNTIME_DIR/yw3108/service.sock", "pipe yw3108-service-%USERNAME%"},
        // Who may read a file is its access control list here, which is not checked: no secret
        // is read from a file.
        {"either file\n"
         "must be readable by you alone. A broker that refuses them (or TLS that fails)\n"
         "ends the watch with exit status 78.\n",
         "on Windows\n"
         "neither is read yet (who may read a file is not checked there). A broker that\n"
         "refuses them (or TLS that fails) ends the watch with exit status 78.\n"},
        {"checked against the system's\nCA store", "checked against OpenSSL's\nCA store"},
        {"(default: the system's)", "(default: OpenSSL's store)"},
    };
    // QString::replace works in place, hence the copy of the const text.
    QString translated = text;
    // Each pair replaces every occurrence and works on the result of the pairs before it. If the
    // second pair ran first, it would change the journal's path inside the long list of files, and
    // the first pair would no longer find its text.
    for (const auto &[linuxWords, windowsWords] : words)
        translated.replace(QLatin1String(linuxWords), QLatin1String(windowsWords));
    return translated;
}
