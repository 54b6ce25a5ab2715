#include "base/KOVLogging.h"

Q_LOGGING_CATEGORY(lcComm, "yw3108.comm")
Q_LOGGING_CATEGORY(lcFiles, "yw3108.files")
