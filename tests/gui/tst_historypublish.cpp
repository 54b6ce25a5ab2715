// The history window's "Publish to MQTT": the watch feeds Debian's mosquitto, started by the test
// on 127.0.0.1, through the same publisher as yw3108ctl watch --mqtt; the status bar shows the
// connection.

#include "watch/StormWatcher.h"
#include "sensor/YW3108Communication.h"
#include "sensor/YW3108History.h"
#include "support/BoardOnBus.h"
#include "support/LinuxOnly.h"
#include "support/MosquittoBroker.h"
#include "support/MqttSubscriber.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QDialogButtonBox>
#include <QtTest>

#include <memory>

namespace {
constexpr int waitMs = 20000;

// The history window on the emulated board, its journal under a temporary XDG_DATA_HOME
// (LOCALAPPDATA on Windows).
struct PublishRig
{
    PublishRig()
    {
        qputenv(dataHomeVariable(), QFile::encodeName(data.path()));
        board.board.serialNumber = QStringLiteral("BOARD-7");
        board.plugIn();
        QVERIFY(communication.connectDevice() == 0);
        window = std::make_unique<YW3108History>();
        window->setCommunication(&communication);
    }
    ~PublishRig() { window.reset(); }

    void strike(int km) { QVERIFY(board.board.log().appendEvent(quint8(km), board.board.clock().now(), 0x08)); }
    void setWatch(bool on) { window->findChild<QPushButton *>("pbWatch")->setChecked(on); }
    void setPublish(bool on) { window->findChild<QCheckBox *>("cbPublishMqtt")->setChecked(on); }
    // Through the settings dialog, as the user does.
    void edit(const char *name, const QString &text)
    {
        QTest::mouseClick(window->findChild<QPushButton *>("pbMqttSettings"), Qt::LeftButton);
        QDialog *const dialog = window->findChild<QDialog *>("MqttSettingsDialog");
        QVERIFY(dialog && dialog->isVisible());
        dialog->findChild<QLineEdit *>(name)->setText(text);
        dialog->accept();
        QVERIFY(QTest::qWaitFor([this] { return !window->findChild<QDialog *>("MqttSettingsDialog"); }, 1000));
    }
    QString field(const char *name)
    {
        QTest::mouseClick(window->findChild<QPushButton *>("pbMqttSettings"), Qt::LeftButton);
        QDialog *const dialog = window->findChild<QDialog *>("MqttSettingsDialog");
        const QString text = dialog->findChild<QLineEdit *>(name)->text();
        dialog->reject();
        return text;
    }
    void poll() { window->findChild<StormWatcher *>()->poll(); }
    QString state() const { return window->findChild<QLabel *>("lbMqttState")->text(); }

    TemporarySettings settings;
    ScriptedPrompts prompts;
    QTemporaryDir data;
    BoardOnBus board{BoardForm::current()};
    YW3108Communication communication;
    std::unique_ptr<YW3108History> window;
};
} // namespace

class TestHistoryPublish : public QObject
{
    Q_OBJECT

private slots:
    // Every test against a board that echoes and one that does not.
    void initTestCase_data() { BoardForm::addRows(); }
    void initTestCase();
    void watchPublishesEachStrike();
    void settingsShownAndKept();
    void settingsRefusedWhenAccepted_data();
    void settingsRefusedWhenAccepted();
    void credentialsFileIsBrowsed();
};

void TestHistoryPublish::initTestCase()
{
    Q_INIT_RESOURCE(framework);
}

void TestHistoryPublish::watchPublishesEachStrike()
{
    const QString reason = MosquittoBroker::missing({});
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    MosquittoBroker broker;
    QString error;
    QVERIFY2(broker.start(error), qPrintable(error));
    MqttSubscriber subscriber(broker.port(), "station/#");
    QVERIFY(subscriber.waitSubscribed());

    PublishRig rig;
    rig.edit("leMqttUrl", broker.url());
    rig.edit("leMqttBase", "station");
    rig.setPublish(true);
    QCOMPARE(rig.state(), QString("MQTT: publishes while watching"));
    rig.strike(30);
    rig.setWatch(true);
    // No name given: the board's serial number names the station.
    QVERIFY2(QTest::qWaitFor([&] { return rig.state() == "MQTT: connected to " + broker.url(); }, waitMs),
             qPrintable(rig.state()));
    rig.strike(25);
    rig.poll();
    const QString strikes = "station/BOARD-7/strike";
    QVERIFY(subscriber.waitFor([&](const auto &) { return !subscriber.messages(strikes).isEmpty(); }, waitMs));
    // The strike that came while watching: the log's first was journaled as the watch began,
    // before this broker knew the station.
    QCOMPARE(subscriber.messages(strikes).size(), 1);
    QCOMPARE(subscriber.messages(strikes).first().json().value("distance_km").toInt(), 25);

    // A changed station name publishes anew under it.
    rig.edit("leMqttStation", "roof");
    QVERIFY(subscriber.waitFor(
        [](const auto &messages) {
            return std::any_of(messages.begin(), messages.end(), [](const auto &message) {
                return message.topic == "station/roof/availability" && message.payload == "online";
            });
        },
        waitMs));
    rig.setPublish(false);
    QCOMPARE(rig.state(), QString("MQTT: not publishing"));
    QVERIFY(subscriber.waitFor(
        [](const auto &messages) {
            return messages.last().topic == "station/roof/availability" && messages.last().payload == "offline";
        },
        waitMs));
    rig.setWatch(false);
}

void TestHistoryPublish::settingsShownAndKept()
{
    LINUX_ONLY("a credentials file is read only where its readers are checked (not yet on Windows)", {});
    PublishRig rig;
    const QString credentials = rig.data.filePath("missing.credentials");
    {
        QFile file(credentials);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("user=station\npassword=secret\n");
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    rig.edit("leMqttUrl", "mqtt://127.0.0.1:1");
    rig.edit("leMqttCredentials", credentials);
    // A file gone after it was accepted is told when the watch starts.
    QVERIFY(QFile::remove(credentials));
    rig.setPublish(true);
    rig.setWatch(true);
    QVERIFY2(rig.state().contains("credentials file") && rig.state().contains("cannot be read"),
             qPrintable(rig.state()));
    rig.setWatch(false);
    QCOMPARE(rig.state(), QString("MQTT: publishes while watching"));

    // The next window shows what this one was given.
    rig.window = std::make_unique<YW3108History>();
    QCOMPARE(rig.field("leMqttUrl"), QString("mqtt://127.0.0.1:1"));
    QCOMPARE(rig.field("leMqttCredentials"), credentials);
    QVERIFY(rig.window->findChild<QCheckBox *>("cbPublishMqtt")->isChecked());
}

// OK takes only settings the watch can use; the refusal names the fault and the dialog stays.
void TestHistoryPublish::settingsRefusedWhenAccepted_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no scheme") << "leMqttUrl"
                               << "127.0.0.1:18883"
                               << "\"127.0.0.1:18883\" is not a broker address";
    QTest::newRow("a password in the address") << "leMqttUrl"
                                               << "mqtt://user:secret@127.0.0.1"
                                               << "the broker address carries a user or password";
    QTest::newRow("no credentials file") << "leMqttCredentials"
                                         << "missing.credentials"
                                         << "cannot be read";
    QTest::newRow("a wildcard topic") << "leMqttBase"
                                      << "station/#"
                                      << "\"station/#\" is no topic";
}

void TestHistoryPublish::settingsRefusedWhenAccepted()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    PublishRig rig;
    rig.edit("leMqttUrl", "mqtt://127.0.0.1:1883");
    QTest::mouseClick(rig.window->findChild<QPushButton *>("pbMqttSettings"), Qt::LeftButton);
    QDialog *const dialog = rig.window->findChild<QDialog *>("MqttSettingsDialog");
    QVERIFY(dialog);
    dialog->findChild<QLineEdit *>(field.toLatin1())
        ->setText(field == "leMqttCredentials" ? rig.data.filePath(text) : text);
    rig.prompts.messages.clear();
    dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(rig.prompts.messages.size(), 1);
    QCOMPARE(rig.prompts.messages.first().icon, QMessageBox::Warning);
    QVERIFY2(rig.prompts.messages.first().text.contains(reason), qPrintable(rig.prompts.messages.first().text));
    QVERIFY(dialog->isVisible());
    dialog->reject();
    // Nothing of it was kept.
    QVERIFY(QTest::qWaitFor([&] { return !rig.window->findChild<QDialog *>("MqttSettingsDialog"); }, 1000));
    QCOMPARE(rig.field("leMqttUrl"), QString("mqtt://127.0.0.1:1883"));
    QCOMPARE(rig.field("leMqttBase"), QString());
}

void TestHistoryPublish::credentialsFileIsBrowsed()
{
    PublishRig rig;
    const QString chosen = rig.data.filePath("broker.credentials");
    rig.prompts.fileAnswers << chosen;
    QTest::mouseClick(rig.window->findChild<QPushButton *>("pbMqttSettings"), Qt::LeftButton);
    QDialog *const dialog = rig.window->findChild<QDialog *>("MqttSettingsDialog");
    QVERIFY(dialog);
    dialog->findChild<QPushButton *>("pbMqttCredentialsBrowse")->click();
    QCOMPARE(rig.prompts.fileRequests.size(), 1);
    QVERIFY(!rig.prompts.fileRequests.first().save);
    QCOMPARE(dialog->findChild<QLineEdit *>("leMqttCredentials")->text(), QDir::toNativeSeparators(chosen));
    dialog->reject();
}

QTEST_MAIN(TestHistoryPublish)
#include "tst_historypublish.moc"
