#pragma once

#include <QString>

// The help's text in this platform's words. The help is written with Linux's (its folders, its
// signals); the Windows file puts Windows' in their place (PlatformHelpLinux.cpp, ...Windows.cpp).
QString platformHelp(const QString &text);
