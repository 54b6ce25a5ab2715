#include "support/VirtualBoardProcess.h"

#include "base/KOVPause.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 10000;
constexpr int stopTimeoutMs = 5000;

constexpr int pauseStepMs = 5;

QStringList hidrawNodes()
{
    return QDir(QStringLiteral("/dev")).entryList({QStringLiteral("hidraw*")}, QDir::System);
}

QString program()
{
    return QString::fromLocal8Bit(qgetenv("YW3108_VIRTUAL_BOARD"));
}

} // namespace

VirtualBoardProcess::~VirtualBoardProcess()
{
    if (isRunning())
        stop();
}

QString VirtualBoardProcess::unavailableReason()
{
    if (!QFileInfo(program()).isExecutable())
        return QStringLiteral("the virtual board is not built (YW3108_VIRTUAL_BOARD=\"%1\")").arg(program());
    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("/dev/uhid cannot be opened here (%1): the kernel tests run through "
                              "scripts/kernel-tests.sh, in a guest kernel where needed")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return QString();
}

bool VirtualBoardProcess::start(const QStringList &options)
{
    m_process.setProgram(program());
    m_process.setArguments(options + QStringList{QStringLiteral("--flash-out"), m_dir.filePath("flash.bin")});
    m_process.start();
    if (!m_process.waitForStarted(startTimeoutMs))
        return false;
    m_node = waitForNextNode(startTimeoutMs);
    return !m_node.isEmpty();
}

QString VirtualBoardProcess::waitForNextNode(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()
            || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return QString();
    }
    m_node = QString::fromLocal8Bit(m_process.readLine().trimmed());
    return m_node;
}

void VirtualBoardProcess::leaveAfterNextReport()
{
    signal(SIGUSR1);
}

void VirtualBoardProcess::stopAnswering()
{
    signal(SIGUSR2);
}

void VirtualBoardProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(stopTimeoutMs);
}

bool VirtualBoardProcess::stop()
{
    m_process.terminate();
    return waitForExit(stopTimeoutMs);
}

bool VirtualBoardProcess::waitForExit(int timeoutMs)
{
    return (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs))
           && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QByteArray VirtualBoardProcess::flash() const
{
    QFile file(m_dir.filePath("flash.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void VirtualBoardProcess::verifyStopsWithImage(const QByteArray &image, int address)
{
    QVERIFY(stop());
    const QByteArray written = flash();
    QCOMPARE(written.mid(2 * address, image.size()), image);
    QCOMPARE(written.mid(2 * address + image.size(), 16), QByteArray(16, '\xFF'));
}

void VirtualBoardProcess::signal(int number)
{
    const qint64 pid = m_process.processId();
    if (pid > 0)
        ::kill(pid_t(pid), number);
}

DeviceChangePauses::DeviceChangePauses()
{
    KOVPause::setHandler([](int ms) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return;
        const QStringList before = hidrawNodes();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms && hidrawNodes() == before)
            QThread::msleep(pauseStepMs);
    });
}

DeviceChangePauses::~DeviceChangePauses()
{
    KOVPause::setHandler({});
}
