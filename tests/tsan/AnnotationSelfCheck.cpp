// The ThreadSanitizer suite checking itself (run by ctest in the TSan build only): "guarded" must
// run clean, "unguarded" must report a data race and "inversion" a lock-order inversion, each
// through the suite's own options and suppressions. A missing or broken QtSyncAnnotations, an
// uninstrumented build or a suppression that hides our code fails one of them.
#include <QMutex>
#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QWaitCondition>

#include <cstring>
#include <functional>
#include <thread>

namespace {
void inTwoThreads(const std::function<void()> &body)
{
    std::thread first(body), second(body);
    first.join();
    second.join();
}

// Every way our code takes a Qt mutex: locker, recursive locker, try-lock and a wait.
int guarded()
{
    QMutex mutex;
    QRecursiveMutex recursive;
    QWaitCondition turnTaken;
    int counter = 0;          // under mutex
    int recursiveCounter = 0; // under recursive
    int turns = 0;
    inTwoThreads([&] {
        for (int i = 0; i < 200; ++i) {
            {
                QMutexLocker lock(&mutex);
                ++counter;
            }
            {
                QMutexLocker outer(&recursive);
                QMutexLocker inner(&recursive);
                ++recursiveCounter;
            }
            while (!mutex.tryLock())
                std::this_thread::yield();
            ++counter;
            mutex.unlock();
        }
        QMutexLocker lock(&mutex);
        ++turns;
        turnTaken.wakeAll();
        while (turns < 2)
            turnTaken.wait(&mutex);
    });
    return counter == 2 * 2 * 200 && recursiveCounter == 2 * 200 ? 0 : 1;
}

int unguarded()
{
    int counter = 0;
    inTwoThreads([&] {
        for (int i = 0; i < 200; ++i)
            ++counter;
    });
    return 0;
}

// Never deadlocks (the threads run one after the other) but takes two mutexes in both orders.
int inversion()
{
    QMutex first, second;
    std::thread([&] {
        QMutexLocker a(&first);
        QMutexLocker b(&second);
    }).join();
    std::thread([&] {
        QMutexLocker b(&second);
        QMutexLocker a(&first);
    }).join();
    return 0;
}
}

int main(int argc, char **argv)
{
    const char *check = argc > 1 ? argv[1] : "";
    if (std::strcmp(check, "guarded") == 0)
        return guarded();
    if (std::strcmp(check, "unguarded") == 0)
        return unguarded();
    if (std::strcmp(check, "inversion") == 0)
        return inversion();
    return 2;
}
