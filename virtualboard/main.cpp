// The demo board on the kernel's HID stack: the emulated board behind a /dev/uhid device, so that
// the program's real USB path (hidraw, sysfs, udev, hidapi) runs against it without hardware.

#include "base/KOVSaveFile.h"
#include "emulator/EmulatedSite.h"
#include "emulator/EmulatedStorm.h"
#include "virtualboard/UhidBoardBridge.h"
#include "virtualboard/UhidDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// How long the kernel may take to bind a created device and make its hidraw node.
constexpr qint64 nodeTimeoutMs = 5000;
// How often the node is looked for meanwhile.
constexpr int nodePollMs = 10;

void fail(const QString &message)
{
    std::fprintf(stderr, "yw3108-virtual-board: %s\n", message.toLocal8Bit().constData());
}

bool readCount(const QCommandLineParser &parser, const QString &option, int minimum, int &value)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    value = parser.value(option).toInt(&ok);
    if (ok && value >= minimum)
        return true;
    fail(QStringLiteral("--%1 needs a whole number of %2 or more, not \"%3\"")
             .arg(option)
             .arg(minimum)
             .arg(parser.value(option)));
    return false;
}

bool writeFlash(const QString &fileName, const QByteArray &flash)
{
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly) && file.write(flash) == flash.size() && commitSaveFile(file))
        return true;
    fail(QStringLiteral("cannot write the flash image to %1: %2").arg(fileName, file.errorString()));
    return false;
}

// Serves the kernel's events until the board leaves, the time is up or a stop signal comes, and
// prints each device's hidraw node once it exists. Returns the exit status.
int run(UhidDevice &uhid, UhidBoardBridge &bridge, int signalFd, int runFor)
{
    QElapsedTimer running;
    running.start();
    QElapsedTimer nodeWait;
    quint32 announced = 0;
    const auto nodePending = [&] { return uhid.isCreated() && uhid.generation() != announced; };
    for (;;) {
        if (nodePending()) {
            if (!nodeWait.isValid())
                nodeWait.start();
            const QString node = uhid.hidrawNode();
            if (!node.isEmpty()) {
                std::printf("%s\n", node.toLocal8Bit().constData());
                std::fflush(stdout);
                announced = uhid.generation();
                nodeWait.invalidate();
            } else if (nodeWait.elapsed() > nodeTimeoutMs) {
                fail(QStringLiteral("no hidraw node appeared for the device (are the hidraw support and the "
                                    "hid-generic driver loaded? modprobe hid-generic)"));
                return 1;
            }
        }
        if (bridge.hasLeft())
            return 0;
        bridge.sendLateAnswers();
        int timeout = -1;
        if (runFor >= 0) {
            const qint64 left = qint64(runFor) * 1000 - running.elapsed();
            if (left <= 0)
                return 0;
            timeout = int(left);
        }
        if (nodePending())
            timeout = timeout < 0 ? nodePollMs : std::min(timeout, nodePollMs);
        const int late = bridge.msUntilLateAnswers();
        if (late >= 0)
            timeout = timeout < 0 ? late : std::min(timeout, late);
        pollfd fds[] = {{uhid.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        const int ready = poll(fds, signalFd >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) {
            fail(QStringLiteral("waiting for the kernel failed"));
            return 1;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo received{};
            if (::read(signalFd, &received, sizeof received) != ssize_t(sizeof received))
                continue;
            if (received.ssi_signo == SIGUSR1)
                bridge.leaveAfterNextReport();
            else if (received.ssi_signo == SIGUSR2)
                bridge.stopAnswering();
            else
                return 0;
            continue;
        }
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
            const bool alive = uhid.handleEvent([&bridge](const QByteArray &report) { bridge.outputReport(report); });
            if (!alive) {
                fail(QStringLiteral("reading /dev/uhid failed"));
                return 1;
            }
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("yw3108-virtual-board"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Creates the YW3108 demo board as a kernel HID device through /dev/uhid (load the module with\n"
                       "'modprobe uhid'; needs access to /dev/uhid, usually root) and runs the emulated board's\n"
                       "application firmware, chip, clock, log and bootloader behind it. Enter-bootloader and start\n"
                       "re-enumerate the device as on real hardware. Prints the hidraw node of each device it creates\n"
                       "on standard output, one line each, once the node exists. Stops on SIGINT or SIGTERM and\n"
                       "removes the device. SIGUSR1 makes the board leave right after the next output report, SIGUSR2\n"
                       "makes it stop answering. The vendor ID is YW3108_VENDOR_ID (hexadecimal) or 04D8."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("bootloader"), QStringLiteral("Start in the bootloader (product ID 0000).")},
        {QStringLiteral("run-for"), QStringLiteral("Remove the device and stop after <seconds>."),
         QStringLiteral("seconds")},
        {QStringLiteral("leave-after"),
         QStringLiteral(
             "Leave (the device is removed, the program ends) right after taking <n> (1 or more) output reports; "
             "the last one is not answered."),
         QStringLiteral("n")},
        {QStringLiteral("mute-after"),
         QStringLiteral("Stop answering after <n> output reports (0: never answer); reports are still taken."),
         QStringLiteral("n")},
        {QStringLiteral("antenna"),
         QStringLiteral("The antenna of the board's chip: inductance in uH, its own capacitance in pF and, optionally, "
                        "the noise of a frequency measurement in per cent (default 845,79,0)."),
         QStringLiteral("L_uH,C_pF[,noise_percent]")},
        {QStringLiteral("late-once"),
         QStringLiteral("Answer output report <n> (1 or more) 1.5 s late, after the host's 1 s time-out; "
                        "what the board answers meanwhile comes after it."),
         QStringLiteral("n")},
        {QStringLiteral("stray-answers"),
         QStringLiteral("Follow every answer with well-formed register answers (0x5A) that nobody asked for.")},
        {QStringLiteral("leading-byte"),
         QStringLiteral("Lead every chip command answer with the byte <n> (0 to 255 or 0x00 to 0xFF) instead of the "
                        "command code."),
         QStringLiteral("n")},
        {QStringLiteral("bootloader-replies"),
         QStringLiteral("The older or the newer bootloader, whose replies carry only byte 1 of the erase reply (0x00 "
                        "or 0xFC) and 0xFF at byte 2 of a written packet's, every other byte 0."),
         QStringLiteral("plain-older|plain-newer")},
        {QStringLiteral("bootloader-refuses"),
         QStringLiteral("The bootloader answers every erase and program with a failure status and changes "
                        "nothing.")},
        {QStringLiteral("flash-out"),
         QStringLiteral("On exit, write the bootloader's flash (raw image bytes, two per address unit, from "
                        "address 0) to <file>."),
         QStringLiteral("file")},
        {QStringLiteral("storm"),
         QStringLiteral("Play the scripted storm of <file> (CSV lines seconds,distance_km[,kind], seconds of board "
                        "time from the start) instead of the demo log; the log starts empty."),
         QStringLiteral("file")},
        {QStringLiteral("site"),
         QStringLiteral("Set the board in the place of <file> (CSV with the header "
                        "from_s,to_s,kind,per_minute,distance_km,watchdog,spike_rejection,noise_floor): its noise, "
                        "disturbers and false strikes as the chip's settings let them through; the log starts empty."),
         QStringLiteral("file")},
        {QStringLiteral("time-scale"),
         QStringLiteral("Run the board clock <n> times as fast as the PC's (default 1), so that an hour of storm "
                        "takes a minute at 60."),
         QStringLiteral("n")},
    });
    parser.process(app);

    UhidBoardBridge::Faults faults;
    int runFor = -1;
    if (!readCount(parser, QStringLiteral("leave-after"), 1, faults.leaveAfter)
        || !readCount(parser, QStringLiteral("mute-after"), 0, faults.muteAfter)
        || !readCount(parser, QStringLiteral("late-once"), 1, faults.lateOnce)
        || !readCount(parser, QStringLiteral("run-for"), 0, runFor))
        return 2;
    faults.strayAnswers = parser.isSet(QStringLiteral("stray-answers"));
    faults.bootloaderRefuses = parser.isSet(QStringLiteral("bootloader-refuses"));
    const QString flashOut = parser.value(QStringLiteral("flash-out"));
    // Found only at the end, a folder that is not there would lose the flash of the whole run.
    if (const QString folder = QFileInfo(flashOut).absolutePath(); !flashOut.isEmpty() && !QFileInfo(folder).isDir()) {
        fail(QStringLiteral("cannot write the flash image to %1: the folder %2 does not exist").arg(flashOut, folder));
        return 1;
    }
    double timeScale = 1;
    if (parser.isSet(QStringLiteral("time-scale"))) {
        bool ok = false;
        timeScale = parser.value(QStringLiteral("time-scale")).toDouble(&ok);
        if (!ok || timeScale <= 0 || timeScale > 1e6) {
            fail(QStringLiteral("--time-scale needs a factor above 0, not \"%1\"")
                     .arg(parser.value(QStringLiteral("time-scale"))));
            return 2;
        }
    }
    EmulatedStorm storm;
    if (parser.isSet(QStringLiteral("storm"))) {
        QString stormError;
        if (!storm.load(parser.value(QStringLiteral("storm")), stormError)) {
            fail(stormError);
            return 2;
        }
    }
    EmulatedSite site;
    if (parser.isSet(QStringLiteral("site"))) {
        QString siteError;
        if (!site.load(parser.value(QStringLiteral("site")), siteError)) {
            fail(siteError);
            return 2;
        }
    }
    EmulatedChip::Antenna antenna;
    if (parser.isSet(QStringLiteral("antenna"))) {
        QString problem;
        if (!EmulatedChip::Antenna::parse(parser.value(QStringLiteral("antenna")), antenna, problem)) {
            fail(QStringLiteral("--antenna: %1").arg(problem));
            return 2;
        }
    }
    int leadingByte = -1;
    if (parser.isSet(QStringLiteral("leading-byte"))) {
        QString problem;
        if (!DemoBoard::parseLeadingByte(parser.value(QStringLiteral("leading-byte")), leadingByte, problem)) {
            fail(QStringLiteral("--leading-byte: %1").arg(problem));
            return 2;
        }
    }
    DemoBoardBootloader::Memory replies;
    if (parser.isSet(QStringLiteral("bootloader-replies"))) {
        QString problem;
        if (!DemoBoardBootloader::parseReplies(parser.value(QStringLiteral("bootloader-replies")), replies, problem)) {
            fail(QStringLiteral("--bootloader-replies: %1").arg(problem));
            return 2;
        }
    }

    // The signals arrive as reads on a descriptor, so the loop ends where it can clean up, and a
    // fault armed by a signal applies to the output report sent after the signal.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    sigaddset(&handledSignals, SIGINT);
    sigaddset(&handledSignals, SIGTERM);
    sigaddset(&handledSignals, SIGUSR1);
    sigaddset(&handledSignals, SIGUSR2);
    sigprocmask(SIG_BLOCK, &handledSignals, nullptr);
    const int signalFd = signalfd(-1, &handledSignals, SFD_CLOEXEC);
    if (signalFd < 0)
        sigprocmask(SIG_UNBLOCK, &handledSignals, nullptr);
    // A reader of the node lines that went away must not end the board.
    std::signal(SIGPIPE, SIG_IGN);

    UhidDevice uhid;
    QString error;
    if (!uhid.open(error)) {
        fail(error);
        return 1;
    }
    int status = 0;
    {
        UhidBoardBridge bridge(uhid, faults);
        bridge.board().chip().setAntenna(antenna);
        bridge.board().leadingByte = leadingByte;
        bridge.board().bootloader->version = replies.version;
        bridge.board().bootloader->plainReplies = replies.plainReplies;
        bridge.board().clock().setTimeScale(timeScale);
        if (parser.isSet(QStringLiteral("storm")))
            bridge.board().playStorm(storm);
        if (parser.isSet(QStringLiteral("site")))
            bridge.board().placeAt(site);
        if (!bridge.start(parser.isSet(QStringLiteral("bootloader")))) {
            fail(QStringLiteral("the kernel refused to create the device: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return 1;
        }
        status = run(uhid, bridge, signalFd, runFor);
        if (!flashOut.isEmpty() && !writeFlash(flashOut, bridge.flash()))
            status = 1;
    }
    if (signalFd >= 0)
        ::close(signalFd);
    return status;
}
