// Forced into every file of the ThreadSanitizer build. QBasicMutex locks, unlocks and try-locks
// inline: an atomic in our code and, when contended, a futex in uninstrumented Qt, so TSan sees
// only part of its ordering and none of its lock order. QMutex, QRecursiveMutex and QMutexLocker
// lock through QMutex's out-of-line functions, which QtSyncAnnotations.cpp annotates. So this
// build refuses the name QBasicMutex in our code; QMutex serves instead (constexpr too).
#pragma once
#include <QtCore/qmutex.h>
#pragma GCC poison QBasicMutex
