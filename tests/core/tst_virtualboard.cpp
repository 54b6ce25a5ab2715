// The virtual demo board's command line where the kernel offers no uhid; what it does on /dev/uhid
// is the kernel tests' part (tests/kernel).

#include <QFile>
#include <QProcess>
#include <QtTest>

class tst_VirtualBoard : public QObject
{
    Q_OBJECT

    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    static Run run(const QStringList &arguments)
    {
        QProcess process;
        process.start(QString::fromLocal8Bit(qgetenv("YW3108_VIRTUAL_BOARD")), arguments);
        Run result;
        if (process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit)
            result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

private slots:
    void helpListsTheOptions()
    {
        const Run help = run({"--help"});
        QCOMPARE(help.exitCode, 0);
        for (const char *option :
             {"--bootloader", "--run-for", "--leave-after", "--mute-after", "--late-once", "--stray-answers",
              "--bootloader-refuses", "--flash-out", "--leading-byte", "--bootloader-replies"})
            QVERIFY2(help.out.contains(option), option);
        QVERIFY(help.out.contains("modprobe uhid"));
    }

    void unreadableValueIsRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("not a number") << QStringList{"--leave-after", "three"};
        QTest::newRow("negative") << QStringList{"--mute-after", "-1"};
        QTest::newRow("fraction") << QStringList{"--run-for", "0.5"};
        QTest::newRow("leave before arriving") << QStringList{"--leave-after", "0"};
        QTest::newRow("late before the first report") << QStringList{"--late-once", "0"};
        QTest::newRow("leading byte beyond a byte") << QStringList{"--leading-byte", "0x100"};
        QTest::newRow("replies of no bootloader") << QStringList{"--bootloader-replies", "echoing"};
    }
    void unreadableValueIsRefused()
    {
        QFETCH(QStringList, arguments);
        const Run refused = run(arguments);
        QCOMPARE(refused.exitCode, 2);
        QVERIFY(refused.err.contains(arguments.at(0).toLatin1()));
        QVERIFY(refused.out.isEmpty());
    }

    // A flash that could not be written would be lost only at the end of the run: the board
    // does not start, says so in one line and creates no device.
    void flashOutIntoMissingFolderIsRefused()
    {
        const Run refused = run({"--flash-out", "/nonexistent/folder/flash.bin"});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.err.count('\n'), 1);
        QVERIFY2(refused.err.contains("the folder /nonexistent/folder does not exist"), refused.err.constData());
        QVERIFY(refused.out.isEmpty());
    }

    // One line saying what to load, and no device line for a script to wait on.
    void withoutUhidNamesTheModule()
    {
        if (QFile::exists("/dev/uhid"))
            QSKIP("this kernel has /dev/uhid");
        const Run missing = run({});
        QCOMPARE(missing.exitCode, 1);
        QCOMPARE(missing.err.count('\n'), 1);
        QVERIFY(missing.err.contains("modprobe uhid"));
        QVERIFY(missing.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_VirtualBoard)
#include "tst_virtualboard.moc"
