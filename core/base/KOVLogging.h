#pragma once

#include <QLoggingCategory>

// The program's diagnostics by subsystem, so that one can be silenced or shown on its own
// (QT_LOGGING_RULES="yw3108.files.debug=false"); all are on by default, like the default category.
Q_DECLARE_LOGGING_CATEGORY(lcComm)
Q_DECLARE_LOGGING_CATEGORY(lcFiles)
