#include "support/FakeCommunication.h"
#include "support/TestSeams.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

using Detailed = void (KOVCommunication::*)(unsigned char, unsigned char, bool, unsigned char, unsigned char,
                                            unsigned char, int, QString);
using Simple = void (KOVCommunication::*)(unsigned char, unsigned char, bool, unsigned char);
const Simple simpleChanged = &KOVCommunication::dataChanged;
const Detailed detailedChanged = &KOVCommunication::dataChanged;

QVariantList args(std::initializer_list<QVariant> values)
{
    return QVariantList(values);
}

} // namespace

class tst_Communication : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeCommunication> com;
    std::unique_ptr<TraceCapture> capture;

    // Runs one operation by name on the fake, with subreg 0x40 for the sub-register forms.
    int run(const QString &op, uchar reg, bool verify, bool doEmit = true, uchar *value = nullptr)
    {
        uchar scratch = 0;
        uchar *target = value ? value : &scratch;
        if (op == "read")
            return com->readRegister(reg, target, doEmit, 1);
        if (op == "write")
            return com->writeRegister(reg, 0x55, verify, doEmit, 1);
        if (op == "modify")
            return com->modifyRegister(reg, 0x20, 0x20, verify, doEmit, 1);
        if (op == "readSub")
            return com->readSubRegister(reg, target, 0x40, doEmit, 1);
        if (op == "writeSub")
            return com->writeSubRegister(reg, 0x55, 0x40, verify, doEmit, 1);
        if (op == "modifySub")
            return com->modifySubRegister(reg, 0x20, 0x20, 0x40, verify, doEmit, 1);
        QString answer;
        return com->sendCommand(QStringLiteral("Ping()"), &answer);
    }

private slots:
    void init()
    {
        capture = std::make_unique<TraceCapture>();
        com = std::make_unique<FakeCommunication>();
        com->setConnectedFlag(true);
    }
    void cleanup()
    {
        com.reset();
        capture.reset();
    }

    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "OK";
        QTest::newRow("-1") << -1 << "Connection Error";
        QTest::newRow("-2") << -2 << "Read Error";
        QTest::newRow("-3") << -3 << "Write Error";
        QTest::newRow("-4") << -4 << "Verify Error";
        QTest::newRow("-5") << -5 << "Unknown Error";
        QTest::newRow("1") << 1 << "Unknown Error";
    }
    void statusTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        com->setLastError(status);
        QCOMPARE(com->errorString(), text);
    }

    void readRegister_data()
    {
        QTest::addColumn<bool>("doEmit");
        QTest::addColumn<int>("hookStatus");
        QTest::addColumn<bool>("emits");
        QTest::newRow("emit") << true << 0 << true;
        QTest::newRow("silent") << false << 0 << false;
        QTest::newRow("failed read emits nothing") << true << -2 << false;
    }
    void readRegister()
    {
        QFETCH(bool, doEmit);
        QFETCH(int, hookStatus);
        QFETCH(bool, emits);
        com->regs[0x34] = 0x42;
        com->readScript << hookStatus;
        QSignalSpy changed(com.get(), simpleChanged);
        uchar value = 0xEE;

        const int status = com->readRegister(0x34, &value, doEmit, 99);

        QCOMPARE(status, hookStatus);
        QCOMPARE(value, uchar(hookStatus ? 0xEE : 0x42));
        QCOMPARE(changed.count(), emits ? 1 : 0);
        if (emits)
            QCOMPARE(changed.at(0), args({0x34, 0, false, 0x42}));
        QCOMPARE(com->errorString(), KOVCommunication::statusText(hookStatus));
        QCOMPARE(capture->levels, QList<int>{99});
        QCOMPARE(capture->entries.value(0),
                 (QStringList{"Read", "52", "255", hookStatus ? "0" : "66", KOVCommunication::statusText(hookStatus)}));
    }

    void modifyMergesUnderTheMask()
    {
        com->regs[5] = 0x0F;
        QSignalSpy changed(com.get(), simpleChanged);

        QCOMPARE(com->modifyRegister(5, 0x20, 0x20, true, true, 2), 0);

        QCOMPARE(com->regs[5], uchar(0x2F));
        QCOMPARE(com->log, (QStringList{"R05", "W05=2f", "R05"}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), args({5, 0, false, 0x2F}));
        QCOMPARE(capture->levels, QList<int>{2});
        QCOMPARE(capture->entries.value(0), (QStringList{"Modify", "5", "32", "47", "OK"}));
    }

    void modifyFailures_data()
    {
        QTest::addColumn<QList<int>>("reads");
        QTest::addColumn<QList<int>>("writes");
        QTest::addColumn<int>("corrupt");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("tracedValue");
        QTest::newRow("first read fails") << QList<int>{-2} << QList<int>{} << -1 << -2 << QStringList{"R05"} << "0";
        QTest::newRow("write fails") << QList<int>{} << QList<int>{-3} << -1 << -3 << QStringList{"R05", "W05=2f"}
                                     << "47";
        QTest::newRow("read-back fails") << QList<int>{0, -2} << QList<int>{} << -1 << -4
                                         << QStringList{"R05", "W05=2f", "R05"} << "47";
        QTest::newRow("read-back differs")
            << QList<int>{} << QList<int>{} << 5 << -4 << QStringList{"R05", "W05=2f", "R05"} << "47";
    }
    void modifyFailures()
    {
        QFETCH(QList<int>, reads);
        QFETCH(QList<int>, writes);
        QFETCH(int, corrupt);
        QFETCH(int, status);
        QFETCH(QStringList, log);
        QFETCH(QString, tracedValue);
        com->regs[5] = 0x0F;
        com->readScript = reads;
        com->writeScript = writes;
        com->corruptRegister = corrupt;
        QSignalSpy changed(com.get(), simpleChanged);

        QCOMPARE(com->modifyRegister(5, 0x20, 0x20, true, true, 1), status);

        QCOMPARE(com->log, log);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(com->errorString(), KOVCommunication::statusText(status));
        QCOMPARE(capture->entries.value(0),
                 (QStringList{"Modify", "5", "32", tracedValue, KOVCommunication::statusText(status)}));
    }

    void writeVerifyFailureThenRecovery()
    {
        com->corruptRegister = 7;
        QSignalSpy changed(com.get(), simpleChanged);

        QCOMPARE(com->writeRegister(7, 0x81, true, true, 1), -4);
        QCOMPARE(com->errorString(), QStringLiteral("Verify Error"));
        QCOMPARE(com->regs[7], uchar(0x7E)); // the value written stays written
        QCOMPARE(changed.count(), 0);

        com->corruptRegister = -1;
        QCOMPARE(com->writeRegister(7, 0x81, true, true, 1), 0);
        QCOMPARE(com->errorString(), QStringLiteral("OK"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), args({7, 0, false, 0x81}));
        QCOMPARE(capture->entries, (QList<QStringList>{{"Write", "7", "255", "129", "Verify Error"},
                                                       {"Write", "7", "255", "129", "OK"}}));
    }

    void writeReadBackFailureKeepsItsStatus()
    {
        com->readScript << -2;
        QCOMPARE(com->writeRegister(7, 1, true, true, 1), -2);
        QCOMPARE(com->log, (QStringList{"W07=01", "R07"}));
    }

    void writeWithoutVerifyDoesNotReadBack()
    {
        com->corruptRegister = 7;
        QCOMPARE(com->writeRegister(7, 1, false, true, 1), 0);
        QCOMPARE(com->log, QStringList{"W07=01"});
    }

    void writeSubRegisterSelectsThroughTheControlMask()
    {
        com->setControlRegister(0x10, 0xC0);
        com->regs[0x10] = 0x15;

        QCOMPARE(com->writeSubRegister(18, 0x99, 0x40, false, true, 1), 0);

        QCOMPARE(com->log, (QStringList{"R10", "W10=55", "W12=99"}));
    }

    // The control register is written before every access of the sub-register.
    void subRegisterSequences_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("read") << "readSub" << false << QStringList{"R10", "W10=55", "R12"};
        QTest::newRow("write") << "writeSub" << false << QStringList{"R10", "W10=55", "W12=55"};
        QTest::newRow("write verified") << "writeSub" << true
                                        << QStringList{"R10", "W10=55", "W12=55", "W10=55", "R12"};
        QTest::newRow("modify") << "modifySub" << false
                                << QStringList{"R10", "W10=55", "R12", "W10=55", "W12=2f", "W10=55"};
        QTest::newRow("modify verified") << "modifySub" << true
                                         << QStringList{"R10", "W10=55", "R12", "W10=55", "W12=2f", "W10=55", "R12"};
    }
    void subRegisterSequences()
    {
        QFETCH(QString, op);
        QFETCH(bool, verify);
        QFETCH(QStringList, log);
        com->setControlRegister(0x10, 0xC0);
        com->regs[0x10] = 0x15;
        com->regs[18] = 0x0F;

        QCOMPARE(run(op, 18, verify), 0);

        QCOMPARE(com->log, log);
    }

    void subRegisterFailureEndsTheSequence_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QList<int>>("reads");
        QTest::addColumn<QList<int>>("writes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("control read fails") << "writeSub" << QList<int>{-2} << QList<int>{} << -2 << QStringList{"R10"};
        QTest::newRow("selection write fails")
            << "readSub" << QList<int>{} << QList<int>{-3} << -3 << QStringList{"R10", "W10=55"};
        QTest::newRow("reselection before read-back fails") << "writeSub" << QList<int>{} << QList<int>{0, 0, -3} << -3
                                                            << QStringList{"R10", "W10=55", "W12=55", "W10=55"};
        QTest::newRow("read-back fails") << "writeSub" << QList<int>{0, -2} << QList<int>{} << -4
                                         << QStringList{"R10", "W10=55", "W12=55", "W10=55", "R12"};
        QTest::newRow("modify read fails")
            << "modifySub" << QList<int>{0, -2} << QList<int>{} << -2 << QStringList{"R10", "W10=55", "R12"};
        QTest::newRow("modify read-back fails")
            << "modifySub" << QList<int>{0, 0, -2} << QList<int>{} << -4
            << QStringList{"R10", "W10=55", "R12", "W10=55", "W12=20", "W10=55", "R12"};
    }

    // The sub-register modify reads the merged value back: another value is a Verify Error,
    // traced with the sub-register and announced by no value change.
    void modifySubRegisterVerifyError()
    {
        com->setControlRegister(0x10, 0xC0);
        com->regs[0x12] = 0x0F;
        com->corruptRegister = 0x12;
        QSignalSpy changed(com.get(), simpleChanged);

        QCOMPARE(com->modifySubRegister(0x12, 0x20, 0x20, 0x40, true, true, 1), -4);

        QCOMPARE(changed.count(), 0);
        QCOMPARE(capture->entries.value(0), (QStringList{"Modify", "18-64", "32", "47", "Verify Error"}));
        QCOMPARE(com->modifySubRegister(0x12, 0x20, 0x20, 0x40, false, true, 1), 0);
    }
    void subRegisterFailureEndsTheSequence()
    {
        QFETCH(QString, op);
        QFETCH(QList<int>, reads);
        QFETCH(QList<int>, writes);
        QFETCH(int, status);
        QFETCH(QStringList, log);
        com->setControlRegister(0x10, 0xC0);
        com->regs[0x10] = 0x15;
        com->readScript = reads;
        com->writeScript = writes;
        QSignalSpy changed(com.get(), simpleChanged);

        QCOMPARE(run(op, 18, true), status);

        QCOMPARE(com->log, log);
        QCOMPARE(changed.count(), 0);
    }

    void subRegisterSignals_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("emitted");
        QTest::addColumn<QVariantList>("detail");
        QTest::newRow("read") << "readSub" << 0x0F << args({18, 0x40, true, 0, 0x0F, 0, 0, QString()});
        QTest::newRow("write") << "writeSub" << 0x55 << args({18, 0x40, true, 0, 0x55, 1, 0, QString()});
        // The detail carries the requested value, the simple signal the merged one.
        QTest::newRow("modify") << "modifySub" << 0x2F << args({18, 0x40, true, 0x20, 0x20, 2, 0, QString()});
    }
    void subRegisterSignals()
    {
        QFETCH(QString, op);
        QFETCH(int, emitted);
        QFETCH(QVariantList, detail);
        com->setControlRegister(0x10, 0xC0);
        com->regs[18] = 0x0F;
        QSignalSpy changed(com.get(), simpleChanged);
        QSignalSpy detailed(com.get(), detailedChanged);

        QCOMPARE(run(op, 18, true), 0);

        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0), args({18, 0x40, true, emitted}));
        QCOMPARE(detailed.count(), 1);
        QCOMPARE(detailed.at(0), detail);
    }

    void failedSubRegisterAccessStillReportsDetail()
    {
        com->setControlRegister(0x10, 0xC0);
        com->readScript << -2;
        QSignalSpy detailed(com.get(), detailedChanged);
        QCOMPARE(run("writeSub", 18, false, false), -2);
        QCOMPARE(detailed.count(), 1);
        QCOMPARE(detailed.at(0), args({18, 0x40, true, 0, 0x55, 1, -2, QString()}));
    }

    // Sub-register entries use the plain entries' field order and their own status, and leave
    // lastError alone.
    void subRegisterTraceEntries_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QList<int>>("reads");
        QTest::addColumn<QStringList>("entry");
        QTest::newRow("read") << "readSub" << QList<int>{} << QStringList{"Read", "18-64", "255", "15", "OK"};
        QTest::newRow("write") << "writeSub" << QList<int>{} << QStringList{"Write", "18-64", "255", "85", "OK"};
        QTest::newRow("modify") << "modifySub" << QList<int>{} << QStringList{"Modify", "18-64", "32", "47", "OK"};
        QTest::newRow("failed read") << "readSub" << QList<int>{0, -2}
                                     << QStringList{"Read", "18-64", "255", "0", "Read Error"};
    }
    void subRegisterTraceEntries()
    {
        QFETCH(QString, op);
        QFETCH(QList<int>, reads);
        QFETCH(QStringList, entry);
        com->setControlRegister(0x10, 0xC0);
        com->regs[18] = 0x0F;
        com->setLastError(-3);
        com->readScript = reads;

        run(op, 18, false);

        QCOMPARE(capture->entries, QList<QStringList>{entry});
        QCOMPARE(com->lastErrorValue(), -3);
    }

    void withoutControlMaskSubRegisterSelectsNothing()
    {
        com->regs[18] = 0x0F;
        QCOMPARE(run("modifySub", 18, true), 0);
        QCOMPARE(com->log, (QStringList{"R12", "W12=2f", "R12"}));
    }

    void zeroControlMaskStillSelects_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QStringList>("log");
        // Control register 0x10 holds 0x15; with mask 0 the selection writes it back unchanged.
        QTest::newRow("readSub") << "readSub" << QStringList{"R10", "W10=15", "R12"};
        QTest::newRow("writeSub") << "writeSub" << QStringList{"R10", "W10=15", "W12=55"};
        QTest::newRow("modifySub") << "modifySub" << QStringList{"R10", "W10=15", "R12", "W10=15", "W12=2f", "W10=15"};
    }

    void zeroControlMaskStillSelects()
    {
        QFETCH(QString, op);
        QFETCH(QStringList, log);
        com->regs[0x10] = 0x15;
        com->regs[18] = 0x0F;
        com->setControlRegister(0x10, 0);
        QCOMPARE(run(op, 18, false), 0);
        QCOMPARE(com->log, log);
    }

    void setControlRegisterOnlyReports()
    {
        com->setConnectedFlag(false);
        QSignalSpy detailed(com.get(), detailedChanged);

        com->setControlRegister(0x0110, 0xC0);

        QCOMPARE(com->controlRegisterValue(), quint16(0x0110));
        QCOMPARE(com->controlMaskValue(), uchar(0xC0));
        QCOMPARE(detailed.count(), 1);
        QCOMPARE(detailed.at(0), args({0x10, 0, false, 0xC0, 0, 4, 0, QString()}));
        QVERIFY(com->log.isEmpty());
        QVERIFY(capture->entries.isEmpty());
    }

    void sendCommandReportsWithoutTrace()
    {
        com->setLastError(-2);
        QSignalSpy detailed(com.get(), detailedChanged);
        QString answer;

        QCOMPARE(com->sendCommand(QStringLiteral("GetInputReport()"), &answer), 0);

        QCOMPARE(answer, QStringLiteral("answer"));
        QCOMPARE(com->log, QStringList{"C GetInputReport()"});
        QCOMPARE(detailed.count(), 1);
        QCOMPARE(detailed.at(0), args({0, 0, false, 0, 0, 3, 0, QStringLiteral("GetInputReport()")}));
        QVERIFY(capture->entries.isEmpty());
        QCOMPARE(com->lastErrorValue(), -2);
    }

    void noConnectionTouchesNoHardware_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("traced");
        QTest::newRow("read") << "read"
                              << "Read";
        QTest::newRow("write") << "write"
                               << "Write";
        QTest::newRow("modify") << "modify"
                                << "Modify";
        QTest::newRow("read sub") << "readSub"
                                  << "Read";
        QTest::newRow("write sub") << "writeSub"
                                   << "Write";
        QTest::newRow("modify sub") << "modifySub"
                                    << "Modify";
        QTest::newRow("command") << "command"
                                 << "";
    }
    void noConnectionTouchesNoHardware()
    {
        QFETCH(QString, op);
        QFETCH(QString, traced);
        com->setConnectedFlag(false);
        com->connectResult = -1;
        com->setControlRegister(0x10, 0xC0);
        QSignalSpy changed(com.get(), simpleChanged);
        QSignalSpy connection(com.get(), &KOVCommunication::connectionChanged);

        QCOMPARE(run(op, 3, true), -1);

        QCOMPARE(com->log, QStringList{"connect"});
        QCOMPARE(changed.count(), 0);
        QCOMPARE(connection.count(), 1);
        QCOMPARE(connection.at(0).at(0).toBool(), false);
        QVERIFY(!com->isConnected());
        if (traced.isEmpty()) {
            QVERIFY(capture->entries.isEmpty());
        } else {
            QCOMPARE(capture->entries.size(), 1);
            QCOMPARE(capture->entries.at(0).value(0), traced);
            QCOMPARE(capture->entries.at(0).value(4), QStringLiteral("Connection Error"));
        }
    }

    void connectsOnDemandOnce()
    {
        com->setConnectedFlag(false);
        com->regs[1] = 9;
        uchar value = 0;
        QCOMPARE(com->readRegister(1, &value, true, 1), 0);
        QCOMPARE(com->readRegister(1, &value, true, 1), 0);
        QVERIFY(com->isConnected());
        QCOMPARE(com->log, (QStringList{"connect", "R01", "R01"}));
    }

    void disconnectAnnouncesWhileStillConnected()
    {
        QStringList seen;
        connect(com.get(), &KOVCommunication::beforeDisconnect, this, [&] { seen << "before"; });
        connect(com.get(), &KOVCommunication::connectionChanged, this, [&](bool isConnected) {
            seen << QStringLiteral("changed %1, still %2").arg(isConnected).arg(com->isConnected());
        });

        com->disconnectDevice();

        QCOMPARE(seen, (QStringList{"before", "changed 0, still 1"}));
        QCOMPARE(com->log, QStringList{"disconnect"});
        QVERIFY(!com->isConnected());
    }

    void deviceNodeChanged_data()
    {
        QTest::addColumn<bool>("connectedBefore");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("beforeDisconnects");
        QTest::addColumn<bool>("announced");
        QTest::newRow("connected reconnects") << true << QStringList{"connect"} << 0 << true;
        QTest::newRow("disconnected disconnects") << false << QStringList{"disconnect"} << 1 << false;
    }
    void deviceNodeChanged()
    {
        QFETCH(bool, connectedBefore);
        QFETCH(QStringList, log);
        QFETCH(int, beforeDisconnects);
        QFETCH(bool, announced);
        com->setConnectedFlag(connectedBefore);
        QSignalSpy before(com.get(), &KOVCommunication::beforeDisconnect);
        QSignalSpy connection(com.get(), &KOVCommunication::connectionChanged);

        com->deviceNodeChanged();

        QCOMPARE(com->log, log);
        QCOMPARE(before.count(), beforeDisconnects);
        QCOMPARE(connection.count(), 1);
        QCOMPARE(connection.at(0).at(0).toBool(), announced);
    }

    void connectDeviceReportsTheHookResult()
    {
        com->setConnectedFlag(false);
        QSignalSpy connection(com.get(), &KOVCommunication::connectionChanged);
        com->connectResult = -1;
        QCOMPARE(com->connectDevice(), -1);
        com->connectResult = 0;
        QCOMPARE(com->connectDevice(), 0);
        QVERIFY(com->isConnected());
        QCOMPARE(connection.count(), 2);
        QCOMPARE(connection.at(0).at(0).toBool(), false);
        QCOMPARE(connection.at(1).at(0).toBool(), true);
    }

    // Two threads, one reading a failing register: every trace entry carries its own call's
    // status, whatever the other thread did to lastError in between.
    void eachCallTracesItsOwnStatus()
    {
        class Failing : public FakeCommunication
        {
        protected:
            int hwReadRegister(uchar reg, uchar *value) override
            {
                *value = regs[reg];
                return reg == 1 ? -2 : 0;
            }
        } failing;
        failing.setConnectedFlag(true);
        const int calls = 2000;
        auto reader = [&](uchar reg) {
            return QThread::create([&failing, reg] {
                uchar value = 0;
                for (int i = 0; i < calls; ++i)
                    failing.readRegister(reg, &value, false, 1);
            });
        };
        std::unique_ptr<QThread> bad(reader(1)), good(reader(2));
        bad->start();
        good->start();
        QVERIFY(bad->wait(30000));
        QVERIFY(good->wait(30000));

        QCOMPARE(capture->entries.size(), 2 * calls);
        for (const QStringList &entry : capture->entries)
            QCOMPARE(entry.value(4), QString(entry.value(1) == "1" ? "Read Error" : "OK"));
    }
};

QTEST_GUILESS_MAIN(tst_Communication)
#include "tst_communication.moc"
