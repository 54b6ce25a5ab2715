/*
 * Tests how device arrivals and removals are recognised, from the text of a device name up to the
 * signals a receiver gets. The parsing and diff tests are tables that need no backend; the others
 * replace the process-wide HID backend with a fake one and count signals with QSignalSpy.
 * BusFixture and ListedBackend are declared ahead of the detector in the tests that use them, so
 * they are still installed while the detector is destroyed. Registration reports present devices
 * at once, whereas changes on the emulated bus are counted only after the event loop has run.
 */
#include "comm/DeviceChangeDiff.h"
#include "comm/DemoBoardVendor.h"
#include "comm/DeviceChangeName.h"
#include "comm/KOVDeviceChangeDetector.h"
#include "comm/KOVDeviceDetector.h"
#include "emulator/EmulatedHidBus.h"
#include "comm/hid/HidBackend.h"
#include "emulator/InstalledDemoBoard.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

#ifdef Q_OS_WIN
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <windows.h>

#include <dbt.h>

#include <cstddef>
#include <vector>
#endif

// Lets QVector<DeviceId> be a test table column: QTest::addColumn and QFETCH need a declared
// metatype, and Qt derives the vector's from its element's. It has to stand at global scope, ahead
// of the first use.
Q_DECLARE_METATYPE(DeviceId)

namespace {

constexpr quint16 boardVendor = 0x04D8;
constexpr quint16 applicationProduct = 0xD001;
// Zero is a product ID like the others here, so no test may use 0 to mean "no product". The tables
// use a separate parsed column or -1 for that.
constexpr quint16 bootloaderProduct = 0x0000;

// Takes output reports without answering them, which is enough for tests that look only at whether
// a device is present.
class SilentDevice : public EmulatedHidDevice
{
public:
    SilentDevice(quint16 vendorId, quint16 productId)
        : EmulatedHidDevice(vendorId, productId, 65, 65)
    {
    }

protected:
    bool outputReport(const QByteArray &) override { return true; }
};

// A bus of its own per test, installed as the HID backend for the test's lifetime.
struct BusFixture
{
    BusFixture() { setHidBackend(&bus); }
    // Runs before the bus member is destroyed, so the process-wide backend pointer does not
    // outlive the bus it points to.
    ~BusFixture() { setHidBackend(nullptr); }

    // The bus owns the device and the caller only borrows the pointer. Tests that need the path
    // after a removal copy it beforehand.
    EmulatedHidDevice *attach(quint16 vendorId, quint16 productId)
    {
        auto device = std::make_unique<SilentDevice>(vendorId, productId);
        // Taken before the move, which leaves device empty.
        EmulatedHidDevice *raw = device.get();
        bus.attach(std::move(device));
        return raw;
    }

    EmulatedHidBus bus;
};

// A backend that lists what the test says is present; it opens nothing.
class ListedBackend : public HidBackend
{
public:
    ListedBackend() { setHidBackend(this); }
    // Two of these, or one beside a BusFixture, would take the backend from each other, so a test
    // holds just one.
    ~ListedBackend() override { setHidBackend(nullptr); }

    QVector<HidDeviceInfo> enumerate() override { return present; }
    std::unique_ptr<HidHandle> open(const QString &) override { return nullptr; }

    // Tests edit this list between polls to make a device come or go; enumerate() hands out a copy
    // of its present state.
    QVector<HidDeviceInfo> present;
};

// Builds the argument list in the form QSignalSpy records it. The IDs go through fromValue so that
// they keep the type quint16 instead of being promoted to int.
QVariantList signalArgs(const QString &path, quint16 vendorID, quint16 productID)
{
    return {path, QVariant::fromValue(vendorID), QVariant::fromValue(productID)};
}

#ifdef Q_OS_WIN
// GUID_DEVINTERFACE_HID and GUID_DEVINTERFACE_USB_DEVICE.
constexpr GUID hidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr GUID usbClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// A device-interface broadcast as Windows makes it: the header, the class and the NUL-ended name.
// sizeCut takes that many bytes off the size the broadcast tells.
std::vector<unsigned char> interfaceBroadcast(const GUID &interfaceClass, const QString &name, int sizeCut = 0)
{
    // dbcc_name is declared as a one-element array at the end of the structure, so the size is
    // counted from its offset; sizeof would add that element and the padding. The offset is 28, so
    // a name of 3 characters gives 28 + (3 + 1) * 2 = 36 bytes.
    const size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::vector<unsigned char> bytes(nameOffset + (size_t(name.size()) + 1) * sizeof(wchar_t));
    auto *broadcast = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(bytes.data());
    // Only the stated size shrinks. The buffer keeps the whole name, so a reader that ignores the
    // size finds valid IDs and the test notices it.
    broadcast->dbcc_size = DWORD(bytes.size() - size_t(sizeCut));
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_classguid = interfaceClass;
    // toWCharArray writes no terminator; the NUL comes from the vector's zero-filled last element.
    name.toWCharArray(broadcast->dbcc_name);
    return bytes;
}

// Hands a WM_DEVICECHANGE message to the window through Qt's native event dispatch, as the
// windows platform does with the messages Windows sends; true when it was consumed.
bool deliverDeviceChange(QWidget &window, WPARAM event, const void *broadcast)
{
    // Forces the native window into being. For a widget that was never shown, windowHandle() would
    // otherwise be null.
    window.winId();
    MSG message{};
    message.message = WM_DEVICECHANGE;
    message.wParam = event;
    // The message carries a bare pointer, so the broadcast must live until the call below returns.
    // Nothing is queued, and a temporary buffer is not needed afterwards.
    message.lParam = reinterpret_cast<LPARAM>(broadcast);
    long result = 0;
    return QWindowSystemInterface::handleNativeEvent(window.windowHandle(), "windows_generic_MSG", &message, &result);
}
#endif

} // namespace

class tst_DeviceDetection : public QObject
{
    Q_OBJECT
private slots:
    // Besides good names, the rows hold those a lenient number conversion would let through: a
    // sign, a 0x prefix, a leading blank and a digit outside ASCII. An ID has to be exactly four
    // hex digits after its marker.
    void parsesDeviceChangeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<int>("vendorID");
        QTest::addColumn<int>("productID");

        // Hides the GUID of the same name inside this function; here it is the textual form that
        // ends an interface name.
        const QString hidClass = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        QTest::newRow("lower case") << "\\\\?\\hid#vid_04d8&pid_d001#7&1a2b3c&0&0000" + hidClass << true << 0x04D8
                                    << 0xD001;
        QTest::newRow("upper case") << "\\\\?\\HID#VID_04D8&PID_D001#7&1A2B3C&0&0000" + hidClass.toUpper() << true
                                    << 0x04D8 << 0xD001;
        QTest::newRow("mixed case") << "\\\\?\\USB#Vid_04d8&Pid_0000#5&2c" << true << 0x04D8 << 0x0000;
        // Both pairs are well formed, so this row fixes which one wins: 0x1234 and 0x5678 from the
        // front, not the later 0xAAAA and 0xBBBB.
        QTest::newRow("first marker counts") << "x#vid_1234&pid_5678#vid_aaaa&pid_bbbb" << true << 0x1234 << 0x5678;
        QTest::newRow("non-hex vendor") << "\\\\?\\hid#vid_04g8&pid_d001#1" << false << 0 << 0;
        QTest::newRow("non-hex product") << "\\\\?\\hid#vid_04d8&pid_d0z1#1" << false << 0 << 0;
        QTest::newRow("sign in vendor") << "\\\\?\\hid#vid_+4d8&pid_d001#1" << false << 0 << 0;
        QTest::newRow("prefix in product") << "\\\\?\\hid#vid_04d8&pid_0xd1#1" << false << 0 << 0;
        QTest::newRow("blank in vendor") << "\\\\?\\hid#vid_ 4d8&pid_d001#1" << false << 0 << 0;
        QTest::newRow("non-Latin digit") << QString::fromUtf8("\\\\?\\hid#vid_04d\u0968&pid_d001#1") << false << 0 << 0;
        // Catches an unchecked search result. A marker that is not found gives index -1, and
        // adding the marker's length of 4 leads to index 3, where "abcd" would pass as the vendor.
        QTest::newRow("vendor missing, hex at 3") << "\\\\?abcd#pid_d001#1" << false << 0 << 0;
        QTest::newRow("product missing") << "\\\\?\\hid#vid_04d8#1" << false << 0 << 0;
        // Only two digits follow the marker. Reading them as 0xD0 would report a product that does
        // not exist.
        QTest::newRow("product cut short") << "\\\\?\\hid#vid_04d8&pid_d0" << false << 0 << 0;
        QTest::newRow("empty") << QString() << false << 0 << 0;
    }
    void parsesDeviceChangeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, parsed);
        QFETCH(int, vendorID);
        QFETCH(int, productID);

        const std::optional<DeviceId> id = parseDeviceChangeName(name);
        QCOMPARE(id.has_value(), parsed);
        // Without a value the optional must not be dereferenced, so the IDs in the failing rows
        // are mere fillers.
        if (parsed) {
            // The path is the whole name in lower case, not just the part with the IDs, so
            // spellings that differ only in case give the same path.
            QCOMPARE(id->path, name.toLower());
            QCOMPARE(int(id->vendorID), vendorID);
            QCOMPARE(int(id->productID), productID);
        }
    }

    // Covers two formats with one table; hidId chooses the parser. One takes three fields split by
    // colons with vendor and product last, the other three fields split by slashes with vendor and
    // product first.
    void parsesSysfsIdProperties_data()
    {
        QTest::addColumn<bool>("hidId");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<int>("vendorID");
        QTest::addColumn<int>("productID");

        QTest::newRow("HID_ID") << true << QByteArray("0003:000004D8:0000D001") << true << 0x04D8 << 0xD001;
        QTest::newRow("HID_ID short fields") << true << QByteArray("0003:4d8:0") << true << 0x04D8 << 0;
        // 0x104D8 does not fit 16 bits. Cutting it down would give 0x04D8, the board's own vendor,
        // so an oversized field has to fail instead of being truncated.
        QTest::newRow("HID_ID vendor too wide") << true << QByteArray("0003:000104D8:0000D001") << false << 0 << 0;
        QTest::newRow("HID_ID product missing") << true << QByteArray("0003:000004D8") << false << 0 << 0;
        QTest::newRow("HID_ID extra field") << true << QByteArray("0003:04D8:D001:1") << false << 0 << 0;
        QTest::newRow("HID_ID non-hex") << true << QByteArray("0003:0000G4D8:0000D001") << false << 0 << 0;
        QTest::newRow("HID_ID empty field") << true << QByteArray("0003::D001") << false << 0 << 0;
        QTest::newRow("HID_ID absent") << true << QByteArray() << false << 0 << 0;
        QTest::newRow("PRODUCT") << false << QByteArray("4d8/d001/100") << true << 0x04D8 << 0xD001;
        QTest::newRow("PRODUCT release missing") << false << QByteArray("4d8/d001") << false << 0 << 0;
        // Converted as a signed number and then narrowed, -1 would turn into 0xFFFF and pass as a
        // product.
        QTest::newRow("PRODUCT negative") << false << QByteArray("4d8/-1/100") << false << 0 << 0;
        QTest::newRow("PRODUCT too wide") << false << QByteArray("14d80/d001/100") << false << 0 << 0;
    }
    void parsesSysfsIdProperties()
    {
        QFETCH(bool, hidId);
        QFETCH(QByteArray, value);
        QFETCH(bool, parsed);
        QFETCH(int, vendorID);
        QFETCH(int, productID);

        // Marker values that occur in no row. They show that a failed parse leaves both outputs
        // untouched, even when the vendor field was good and only the product was bad.
        quint16 vendor = 0x1111;
        quint16 product = 0x2222;
        QCOMPARE(hidId ? parseHidIdProperty(value, vendor, product) : parseUsbProductProperty(value, vendor, product),
                 parsed);
        QCOMPARE(int(vendor), parsed ? vendorID : 0x1111);
        QCOMPARE(int(product), parsed ? productID : 0x2222);
    }

    void diffsEnumerations_data()
    {
        QTest::addColumn<QVector<DeviceId>>("before");
        QTest::addColumn<QVector<DeviceId>>("after");
        QTest::addColumn<QVector<DeviceId>>("removed");
        QTest::addColumn<QVector<DeviceId>>("arrived");

        const DeviceId board{"/dev/hidraw0", boardVendor, applicationProduct};
        const DeviceId mouse{"/dev/hidraw1", 0x046D, 0xC077};
        const DeviceId bootloader{"/dev/hidraw0", boardVendor, bootloaderProduct};
        using List = QVector<DeviceId>;
        // The order of an enumeration carries no meaning: the same two devices listed the other
        // way round are no change.
        QTest::newRow("unchanged") << List{board, mouse} << List{mouse, board} << List{} << List{};
        QTest::newRow("arrival") << List{mouse} << List{board, mouse} << List{} << List{board};
        QTest::newRow("removal") << List{board, mouse} << List{mouse} << List{board} << List{};
        // The expected lists are compared in order, so removed devices must come out in the order
        // they had before.
        QTest::newRow("all gone") << List{board, mouse} << List{} << List{board, mouse} << List{};
        // The path stays /dev/hidraw0 while the product changes from 0xD001 to 0. Comparing paths
        // alone would see nothing, so this has to count as one removal and one arrival.
        QTest::newRow("node reused") << List{board, mouse} << List{mouse, bootloader} << List{board}
                                     << List{bootloader};
    }
    void diffsEnumerations()
    {
        QFETCH(QVector<DeviceId>, before);
        QFETCH(QVector<DeviceId>, after);
        QFETCH(QVector<DeviceId>, removed);
        QFETCH(QVector<DeviceId>, arrived);

        const DeviceChanges changes = diffDevices(before, after);
        QCOMPARE(changes.removed, removed);
        QCOMPARE(changes.arrived, arrived);
    }

    void registeringReportsPresentDevicesEachTime()
    {
        BusFixture fixture;
        EmulatedHidDevice *board = fixture.attach(boardVendor, applicationProduct);
        // Present but not registered, so it must not add to the counts of 1 and 2 below.
        fixture.attach(0x046D, 0xC077);
        KOVDeviceDetector detector;
        QSignalSpy attached(&detector, &KOVDeviceDetector::hidDeviceAttached);
        QSignalSpy removed(&detector, &KOVDeviceDetector::hidDeviceRemoved);

        QVERIFY(detector.registerHidDevice(boardVendor, applicationProduct));
        // Read without running the event loop: registration emits for present devices before it
        // returns. A receiver therefore has to be connected before it registers.
        QCOMPARE(attached.count(), 1);
        QVERIFY(detector.registerHidDevice(boardVendor, applicationProduct));
        QCOMPARE(attached.count(), 2);
        // Built while the board is still attached, because its path is needed again after the
        // removal.
        const QVariantList expected = signalArgs(board->path(), boardVendor, applicationProduct);
        QCOMPARE(attached.at(0), expected);
        QCOMPARE(attached.at(1), expected);

        fixture.bus.remove(board);
        QCoreApplication::processEvents();
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0), expected);
    }

    // Each unwatched device misses the registered pair by one half or the other, so a filter that
    // compares only the vendor or only the product would emit here.
    void unwatchedPairsEmitNothing()
    {
        BusFixture fixture;
        KOVDeviceDetector detector;
        QSignalSpy attached(&detector, &KOVDeviceDetector::hidDeviceAttached);
        QSignalSpy removed(&detector, &KOVDeviceDetector::hidDeviceRemoved);
        QSignalSpy usbAttached(&detector, &KOVDeviceDetector::usbDeviceAttached);
        detector.registerHidDevice(boardVendor, applicationProduct);

        EmulatedHidDevice *otherProduct = fixture.attach(boardVendor, 0x1234);
        EmulatedHidDevice *otherVendor = fixture.attach(0x1234, applicationProduct);
        EmulatedHidDevice *bootloader = fixture.attach(boardVendor, bootloaderProduct);
        fixture.bus.remove(otherProduct);
        fixture.bus.remove(otherVendor);
        fixture.bus.remove(bootloader);
        // Gives pending notifications their chance; without it the zero counts could merely mean
        // that nothing had been delivered yet.
        QCoreApplication::processEvents();
        QCOMPARE(attached.count(), 0);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(usbAttached.count(), 0);
    }

    // A device held elsewhere is left out when registration reports what is present, yet its
    // removal is still signalled. Receivers must therefore cope with a removal whose arrival they
    // never got.
    void removalOfUnreportedDeviceIsSignalled()
    {
        BusFixture fixture;
        EmulatedHidDevice *board = fixture.attach(boardVendor, applicationProduct);
        fixture.bus.setHeldElsewhere(board, true);
        KOVDeviceDetector detector;
        QSignalSpy attached(&detector, &KOVDeviceDetector::hidDeviceAttached);
        QSignalSpy removed(&detector, &KOVDeviceDetector::hidDeviceRemoved);

        detector.registerHidDevice(boardVendor, applicationProduct);
        QCOMPARE(attached.count(), 0);
        // Copied first, since the pointer is not to be used once the bus has removed the device.
        const QString path = board->path();
        fixture.bus.remove(board);
        QCoreApplication::processEvents();
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0), signalArgs(path, boardVendor, applicationProduct));
    }

    void deviceHeldElsewhereIsNotFound()
    {
        BusFixture fixture;
        EmulatedHidDevice *held = fixture.attach(boardVendor, applicationProduct);
        // Same vendor and product as the held one, so only the path tells which of the two was
        // found.
        EmulatedHidDevice *free = fixture.attach(boardVendor, applicationProduct);
        fixture.bus.setHeldElsewhere(held, true);
        KOVDeviceDetector detector;

        QCOMPARE(detector.findHidDevices(boardVendor, applicationProduct), QStringList{free->path()});
        fixture.bus.setHeldElsewhere(held, false);
        // Released, the first device is found again, and the result follows the order in which the
        // devices were attached.
        QCOMPARE(detector.findHidDevices(boardVendor, applicationProduct), (QStringList{held->path(), free->path()}));
        QCOMPARE(detector.findHidDevices(boardVendor, bootloaderProduct), QStringList());
    }

    // The board leaving for its bootloader and coming back, as during a firmware upgrade; the
    // receiver opens the device from inside the signal, as the main window's attach sequence does.
    void busArrivalsAndRemovalsReachTheSignals()
    {
        BusFixture fixture;
        KOVDeviceDetector detector;
        detector.registerHidDevice(boardVendor, applicationProduct);
        detector.registerHidDevice(boardVendor, bootloaderProduct);
        QSignalSpy attached(&detector, &KOVDeviceDetector::hidDeviceAttached);
        QSignalSpy removed(&detector, &KOVDeviceDetector::hidDeviceRemoved);
        QStringList openedOnArrival;
        connect(&detector, &KOVDeviceDetector::hidDeviceAttached, this, [&](const QString &path, quint16, quint16) {
            // The handle is a temporary that closes before the path is noted, so the receiver does
            // not keep the device open into the next step.
            if (hidBackend().open(path))
                openedOnArrival << path;
        });

        EmulatedHidDevice *application = fixture.attach(boardVendor, applicationProduct);
        // Run after each step so that every change is delivered while the bus still shows it. Had
        // the board been removed first, opening it from the slot would have come too late.
        QCoreApplication::processEvents();
        const QString applicationPath = application->path();
        fixture.bus.remove(application);
        QCoreApplication::processEvents();
        EmulatedHidDevice *bootloader = fixture.attach(boardVendor, bootloaderProduct);
        QCoreApplication::processEvents();
        const QString bootloaderPath = bootloader->path();
        fixture.bus.remove(bootloader);
        QCoreApplication::processEvents();

        QCOMPARE(attached.count(), 2);
        QCOMPARE(attached.at(0), signalArgs(applicationPath, boardVendor, applicationProduct));
        QCOMPARE(attached.at(1), signalArgs(bootloaderPath, boardVendor, bootloaderProduct));
        QCOMPARE(removed.count(), 2);
        QCOMPARE(removed.at(0), signalArgs(applicationPath, boardVendor, applicationProduct));
        QCOMPARE(removed.at(1), signalArgs(bootloaderPath, boardVendor, bootloaderProduct));
        // Both opens succeeded from inside the signal, so a device can already be used when its
        // arrival is announced.
        QCOMPARE(openedOnArrival, (QStringList{applicationPath, bootloaderPath}));
    }

    // Without a udev monitor the present devices are enumerated and compared; a removal is named
    // with the IDs remembered from before the device went.
    void enumerationChangesReachTheSignals()
    {
        ListedBackend backend;
        // Present before the detector is made, so the first poll must not take it for an arrival.
        backend.present = {{"/dev/hidraw0", 0x046D, 0xC077}};
        KOVDeviceChangeDetector changeDetector;
        QSignalSpy attached(&changeDetector, &KOVDeviceChangeDetector::hidDeviceAttached);
        QSignalSpy removed(&changeDetector, &KOVDeviceChangeDetector::hidDeviceRemoved);

        // Called by name through the meta-object. A renamed or missing method makes invokeMethod
        // return false, and within one thread the call is direct, so the counts can be read
        // straight away.
        QVERIFY(QMetaObject::invokeMethod(&changeDetector, "pollDevices"));
        QCOMPARE(attached.count(), 0);

        backend.present.append({"/dev/hidraw3", boardVendor, applicationProduct});
        QVERIFY(QMetaObject::invokeMethod(&changeDetector, "pollDevices"));
        QCOMPARE(attached.count(), 1);
        QCOMPARE(attached.at(0), signalArgs("/dev/hidraw3", boardVendor, applicationProduct));

        // The board is gone from the list by now, so its IDs can come only from what the detector
        // kept of the previous poll.
        backend.present = {{"/dev/hidraw0", 0x046D, 0xC077}};
        QVERIFY(QMetaObject::invokeMethod(&changeDetector, "pollDevices"));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0), signalArgs("/dev/hidraw3", boardVendor, applicationProduct));
        QCOMPARE(attached.count(), 1);
    }

#ifdef Q_OS_WIN
    // No device arrives under Wine: the broadcasts are made here and delivered to the detector's
    // window. The path is the lower-cased interface name; a removal carries the IDs it had.
    void deviceChangeMessagesReachTheSignals_data()
    {
        QTest::addColumn<QString>("kind"); // "hid", "usb" or another interface class
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("sizeCut");
        QTest::addColumn<int>("vendorID"); // -1: nothing is reported
        QTest::addColumn<int>("productID");
        const QString board = "\\\\?\\HID#VID_04D8&PID_D001#7&1A2B3C4D&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        QTest::newRow("HID interface") << "hid" << board << 0 << 0x04D8 << 0xD001;
        QTest::newRow("USB device")
            << "usb"
            << "\\\\?\\USB#VID_04D8&PID_003C#5&2D6E8F0&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}" << 0 << 0x04D8
            << 0x003C;
        // The same name as in the first row, which would parse; the interface class alone makes it
        // be ignored.
        QTest::newRow("other interface class") << "other" << board << 0 << -1 << -1;
        QTest::newRow("name without IDs") << "hid"
                                          << "\\\\?\\HID#ConvertedDevice&Col01#5&3b" << 0 << -1 << -1;
        // The name is read only as far as the broadcast's size says: here it ends in "PID_D0".
        QTest::newRow("name cut by the size")
            << "hid" << board << int((board.size() - 22) * sizeof(wchar_t)) << -1 << -1;
    }
    void deviceChangeMessagesReachTheSignals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(int, sizeCut);
        QFETCH(int, vendorID);
        QFETCH(int, productID);
        // Lists no devices, so the IDs in the signals can come only from the broadcast's name.
        ListedBackend backend;
        KOVDeviceChangeDetector detector;
        QSignalSpy hidAttached(&detector, &KOVDeviceChangeDetector::hidDeviceAttached);
        QSignalSpy hidRemoved(&detector, &KOVDeviceChangeDetector::hidDeviceRemoved);
        QSignalSpy usbAttached(&detector, &KOVDeviceChangeDetector::usbDeviceAttached);
        QSignalSpy usbRemoved(&detector, &KOVDeviceChangeDetector::usbDeviceRemoved);
        const GUID interfaceClass = kind == "hid" ? hidClass : kind == "usb" ? usbClass : GUID{};
        // Kept in a local because all three messages point into this buffer.
        const std::vector<unsigned char> broadcast = interfaceBroadcast(interfaceClass, name, sizeCut);

        // The message must stay unconsumed, so that Qt and other handlers still get it.
        QVERIFY(!deliverDeviceChange(detector, DBT_DEVICEARRIVAL, broadcast.data()));
        // Asking whether a device may go is no removal.
        QVERIFY(!deliverDeviceChange(detector, DBT_DEVICEQUERYREMOVE, broadcast.data()));
        QVERIFY(!deliverDeviceChange(detector, DBT_DEVICEREMOVECOMPLETE, broadcast.data()));

        // Names the two spies that should fire for this kind; the other two have to stay silent,
        // so an HID arrival is not reported as a USB one as well.
        QSignalSpy &attached = kind == "usb" ? usbAttached : hidAttached;
        QSignalSpy &removed = kind == "usb" ? usbRemoved : hidRemoved;
        QSignalSpy &otherAttached = kind == "usb" ? hidAttached : usbAttached;
        QSignalSpy &otherRemoved = kind == "usb" ? hidRemoved : usbRemoved;
        QCOMPARE(otherAttached.count() + otherRemoved.count(), 0);
        if (vendorID < 0) {
            QCOMPARE(attached.count() + removed.count(), 0);
            return;
        }
        QCOMPARE(attached.count(), 1);
        QCOMPARE(attached.at(0), signalArgs(name.toLower(), quint16(vendorID), quint16(productID)));
        // One removal after two removal-type messages: the query did not count.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0), signalArgs(name.toLower(), quint16(vendorID), quint16(productID)));
    }

    // Broadcasts of other kinds of device (here a volume's) carry no interface name.
    void otherBroadcastsAreIgnored()
    {
        ListedBackend backend;
        KOVDeviceChangeDetector detector;
        QSignalSpy attached(&detector, &KOVDeviceChangeDetector::hidDeviceAttached);
        // This structure takes 20 bytes, while an interface name would start at byte 28. The
        // detector has to look at the device type before it reads a class or name, or it would
        // read past the end.
        DEV_BROADCAST_VOLUME volume{};
        volume.dbcv_size = sizeof volume;
        volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        volume.dbcv_unitmask = 1 << 4;
        QVERIFY(!deliverDeviceChange(detector, DBT_DEVICEARRIVAL, &volume));
        // Windows also sends this message without data, so a null pointer has to be tolerated.
        QVERIFY(!deliverDeviceChange(detector, DBT_DEVICEARRIVAL, nullptr));
        QCOMPARE(attached.count(), 0);
    }
#endif

    // No USB device can be attached here, so the change messages are handed to the detector
    // directly.
    void usbChangesAreFilteredByTheWatchList()
    {
        BusFixture fixture;
        KOVDeviceDetector detector;
        QSignalSpy attached(&detector, &KOVDeviceDetector::usbDeviceAttached);
        QSignalSpy removed(&detector, &KOVDeviceDetector::usbDeviceRemoved);
        // The QVERIFY returns from the lambda only. A failed call is recorded as a failure, but
        // the test goes on to its next step.
        const auto deliver = [&](const char *slot, quint16 vendorID, quint16 productID) {
            QVERIFY(QMetaObject::invokeMethod(&detector, slot, Q_ARG(QString, "/dev/bus/usb/001/007"),
                                              Q_ARG(quint16, vendorID), Q_ARG(quint16, productID)));
        };

        // Sent before anything is registered: an empty watch list lets nothing through.
        deliver("win_usbDeviceAttached", 0x1234, 0x5678);
        QCOMPARE(attached.count(), 0);
        detector.registerUsbDevice(0x1234, 0x5678);
        // Off by one in the product, then the right pair through the HID slot: neither may raise
        // the USB signal.
        deliver("win_usbDeviceAttached", 0x1234, 0x5679);
        deliver("win_hidDeviceAttached", 0x1234, 0x5678);
        QCOMPARE(attached.count(), 0);
        deliver("win_usbDeviceAttached", 0x1234, 0x5678);
        deliver("win_usbDeviceRemoved", 0x1234, 0x5678);
        QCOMPARE(attached.count(), 1);
        QCOMPARE(attached.at(0), signalArgs("/dev/bus/usb/001/007", 0x1234, 0x5678));
        QCOMPARE(removed.count(), 1);
    }

    // What the entry point installs for YW3108_BOARD=emulated; taken back when it goes.
    void installedDemoBoardIsReported()
    {
        auto demoBoard = std::make_unique<InstalledDemoBoard>(false);
        QVERIFY(demoBoard->isPlugged());
        // The backend is handed out as a reference, so its address tells whether the board's own
        // bus is the one installed.
        QCOMPARE(&hidBackend(), static_cast<HidBackend *>(&demoBoard->bus));
        KOVDeviceDetector detector;
        QSignalSpy attached(&detector, &KOVDeviceDetector::hidDeviceAttached);

        detector.registerHidDevice(demoBoardVendorId(), demoBoardApplicationProductId);
        detector.registerHidDevice(demoBoardVendorId(), demoBoardBootloaderProductId);
        // Two pairs were registered but one arrival came: a plugged board shows its application
        // product and not its bootloader at the same time.
        QCOMPARE(attached.count(), 1);
        QCOMPARE(attached.at(0).at(1).value<quint16>(), demoBoardVendorId());
        QCOMPARE(attached.at(0).at(2).value<quint16>(), demoBoardApplicationProductId);
        QCOMPARE(detector.findHidDevices(demoBoardVendorId(), demoBoardApplicationProductId),
                 QStringList{attached.at(0).at(0).toString()});

        demoBoard.reset();
        // The pointer form of the cast gives null instead of throwing. hidBackend() still returns
        // some backend here, only no longer an emulated bus.
        QVERIFY(dynamic_cast<EmulatedHidBus *>(&hidBackend()) == nullptr);
    }
};

QTEST_MAIN(tst_DeviceDetection)
#include "tst_devicedetection.moc"
