// Makes Qt's synchronisation visible to ThreadSanitizer. Debian's Qt is not instrumented: its
// futex-based QMutex, and the ordering Qt does under its private locks, are invisible, so TSan
// would report every access guarded by a QMutex as a race and check no lock order. This library
// comes first in the link of every program of the TSan build (CMakeLists.txt), so the dynamic
// linker binds the exported Qt entry points below for the program and for the other Qt
// libraries. Each one tells TSan what it does and calls Qt's own function, found with
// dlvsym(RTLD_NEXT). Calls inside libQt5Core bind locally and stay unseen; they lock Qt's private
// mutexes, which none of our code touches.
//
// Mutexes: our code reaches one only through these functions. QMutex, QRecursiveMutex and
// QMutexLocker call QMutex::lock, tryLock and unlock out of line; only QBasicMutex locks inline,
// and the TSan build refuses that name (AnnotatedMutexOnly.h). Our code uses no QReadWriteLock.
// Threads and events: the start and end of a QThread and the delivery of posted events are
// annotated too, as the orderings our code relies on that Qt makes under its private locks.
#include <QtCore/qcoreapplication.h>
#include <QtCore/qdeadlinetimer.h>
#include <QtCore/qmutex.h>
#include <QtCore/qthread.h>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

#include <cstdio>
#include <cstdlib>

namespace {
template <typename Fn>
Fn qtCore(const char *symbol)
{
    void *fn = dlvsym(RTLD_NEXT, symbol, "Qt_5");
    if (!fn) {
        std::fprintf(stderr, "QtSyncAnnotations: %s is not in libQt5Core\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Fn>(fn);
}

// Stands for the post-event queues, which Qt hands over under its private locks: every post from
// our code releases it and every delivery of an event, in any thread, acquires it. Coarser than
// Qt's per-thread queues, so a race between threads that also talk through events can go unseen.
char postedEvents;

bool eventDelivered(void **)
{
    __tsan_acquire(&postedEvents);
    return false; // deliver as usual
}

__attribute__((constructor)) void watchEventDelivery()
{
    QInternal::registerCallback(QInternal::EventNotifyCallback, eventDelivered);
}
}

// Each wrapper carries Qt 5.15's mangled name; the object comes first, as for a member function.
#define QT_CORE(symbol, ...) static const auto real = qtCore<__VA_ARGS__>(#symbol)

extern "C" {

void _ZN6QMutex4lockEv(QMutex *m)
{
    QT_CORE(_ZN6QMutex4lockEv, void (*)(QMutex *));
    __tsan_mutex_pre_lock(m, 0);
    real(m);
    __tsan_mutex_post_lock(m, 0, 0);
}

// A negative timeout waits for good, like lock(); any other is a try-lock and cannot deadlock.
bool _ZN6QMutex7tryLockEi(QMutex *m, int timeout)
{
    QT_CORE(_ZN6QMutex7tryLockEi, bool (*)(QMutex *, int));
    const unsigned flags = timeout < 0 ? 0 : __tsan_mutex_try_lock;
    __tsan_mutex_pre_lock(m, flags);
    const bool locked = real(m, timeout);
    __tsan_mutex_post_lock(m, locked ? flags : flags | __tsan_mutex_try_lock_failed, 0);
    return locked;
}

// TSan must release the mutex before Qt does: another thread may take it the moment Qt lets go.
void _ZN6QMutex6unlockEv(QMutex *m)
{
    QT_CORE(_ZN6QMutex6unlockEv, void (*)(QMutex *));
    __tsan_mutex_pre_unlock(m, 0);
    real(m);
    __tsan_mutex_post_unlock(m, 0);
}

// Recursive mutexes are declared as such; a plain QMutex is constexpr-constructed inline and is
// created by its first lock. Destruction forgets the mutex, so a new one at the same address (a
// stack or member mutex) starts with no history. C1/D1 build and destroy a whole object, C2/D2 a
// base part; Qt exports both.
#define MUTEX_CONSTRUCTOR(symbol)                                                                                      \
    void symbol(QMutex *m, QMutex::RecursionMode mode)                                                                 \
    {                                                                                                                  \
        QT_CORE(symbol, void (*)(QMutex *, QMutex::RecursionMode));                                                    \
        real(m, mode);                                                                                                 \
        __tsan_mutex_create(m, mode == QMutex::Recursive ? __tsan_mutex_write_reentrant : 0);                          \
    }
#define RECURSIVE_MUTEX_CONSTRUCTOR(symbol)                                                                            \
    void symbol(QRecursiveMutex *m)                                                                                    \
    {                                                                                                                  \
        QT_CORE(symbol, void (*)(QRecursiveMutex *));                                                                  \
        real(m);                                                                                                       \
        __tsan_mutex_create(m, __tsan_mutex_write_reentrant);                                                          \
    }
#define DESTRUCTOR(symbol, Type)                                                                                       \
    void symbol(Type *m)                                                                                               \
    {                                                                                                                  \
        QT_CORE(symbol, void (*)(Type *));                                                                             \
        __tsan_mutex_destroy(m, 0);                                                                                    \
        real(m);                                                                                                       \
    }
MUTEX_CONSTRUCTOR(_ZN6QMutexC1ENS_13RecursionModeE)
MUTEX_CONSTRUCTOR(_ZN6QMutexC2ENS_13RecursionModeE)
RECURSIVE_MUTEX_CONSTRUCTOR(_ZN15QRecursiveMutexC1Ev)
RECURSIVE_MUTEX_CONSTRUCTOR(_ZN15QRecursiveMutexC2Ev)
DESTRUCTOR(_ZN6QMutexD1Ev, QMutex)
DESTRUCTOR(_ZN6QMutexD2Ev, QMutex)
DESTRUCTOR(_ZN15QRecursiveMutexD1Ev, QRecursiveMutex)
DESTRUCTOR(_ZN15QRecursiveMutexD2Ev, QRecursiveMutex)

// A wait gives the mutex up and takes it back. Qt refuses a null or recursive mutex untouched.
#define WAIT(symbol, Deadline)                                                                                         \
    bool symbol(void *condition, QMutex *m, Deadline deadline)                                                         \
    {                                                                                                                  \
        QT_CORE(symbol, bool (*)(void *, QMutex *, Deadline));                                                         \
        if (!m || m->isRecursive())                                                                                    \
            return real(condition, m, deadline);                                                                       \
        __tsan_mutex_pre_unlock(m, 0);                                                                                 \
        __tsan_mutex_post_unlock(m, 0);                                                                                \
        const bool woken = real(condition, m, deadline);                                                               \
        __tsan_mutex_pre_lock(m, 0);                                                                                   \
        __tsan_mutex_post_lock(m, 0, 0);                                                                               \
        return woken;                                                                                                  \
    }
WAIT(_ZN14QWaitCondition4waitEP6QMutexm, unsigned long)
WAIT(_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer, QDeadlineTimer)

// A QThread's start and end are ordered by Qt under its private mutex, unseen by TSan: started()
// is emitted in the new thread before run(), finished() after it and before wait() can return.
void _ZN7QThread5startENS_8PriorityE(QThread *thread, QThread::Priority priority)
{
    QT_CORE(_ZN7QThread5startENS_8PriorityE, void (*)(QThread *, QThread::Priority));
    QObject::connect(
        thread, &QThread::started, thread, [thread] { __tsan_acquire(thread); }, Qt::DirectConnection);
    QObject::connect(
        thread, &QThread::finished, thread, [thread] { __tsan_release(thread); }, Qt::DirectConnection);
    __tsan_release(thread);
    real(thread, priority);
}
#define THREAD_WAIT(symbol, Deadline)                                                                                  \
    bool symbol(QThread *thread, Deadline deadline)                                                                    \
    {                                                                                                                  \
        QT_CORE(symbol, bool (*)(QThread *, Deadline));                                                                \
        const bool ended = real(thread, deadline);                                                                     \
        if (ended)                                                                                                     \
            __tsan_acquire(thread);                                                                                    \
        return ended;                                                                                                  \
    }
THREAD_WAIT(_ZN7QThread4waitEm, unsigned long)
THREAD_WAIT(_ZN7QThread4waitE14QDeadlineTimer, QDeadlineTimer)

// The ways our code posts an event: a signal (a queued connection posts), invokeMethod, postEvent.
void _ZN11QMetaObject8activateEP7QObjectPKS_iPPv(QObject *sender, const QMetaObject *meta, int signal, void **arguments)
{
    QT_CORE(_ZN11QMetaObject8activateEP7QObjectPKS_iPPv, void (*)(QObject *, const QMetaObject *, int, void **));
    __tsan_release(&postedEvents);
    real(sender, meta, signal, arguments);
}

bool _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, void *ret)
{
    QT_CORE(_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv,
            bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *));
    __tsan_release(&postedEvents);
    return real(object, slot, type, ret);
}

using A = QGenericArgument;
bool _ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_(
    QObject *object, const char *member, Qt::ConnectionType type, QGenericReturnArgument ret, A a0, A a1, A a2, A a3,
    A a4, A a5, A a6, A a7, A a8, A a9)
{
    QT_CORE(
        _ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_,
        bool (*)(QObject *, const char *, Qt::ConnectionType, QGenericReturnArgument, A, A, A, A, A, A, A, A, A, A));
    __tsan_release(&postedEvents);
    return real(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

void _ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject *receiver, QEvent *event, int priority)
{
    QT_CORE(_ZN16QCoreApplication9postEventEP7QObjectP6QEventi, void (*)(QObject *, QEvent *, int));
    __tsan_release(&postedEvents);
    real(receiver, event, priority);
}
}
