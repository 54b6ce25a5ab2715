/*
 * Runs the window that compares a journal with reference strokes from its input fields to the
 * saved report. The tests find widgets by object name, fill them in, start the check by its button
 * or by check(), and wait for checkFinished, because the files are read in the background. The
 * sample pair has known figures, which are followed through the label, the plots and both report
 * formats; small files written on the spot lead to the refusals. After a refusal the window has no
 * result, and saving stays disabled.
 */
#include "sensor/YW3108History.h"
#include "support/TestSeams.h"
#include "support/gui/ScriptedPrompts.h"
#include "verify/ReferenceCheckWindow.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_histogram.h>

namespace {
// QStringLiteral needs a literal: the macro must expand to a quoted string, which the compiler
// then joins with the rest of the path.
const QString sample = QStringLiteral(YW3108_TEST_DATA "/reference/");

// qFatal ends the whole test program, so callers may use the result without a null check. Renaming
// a widget in the window therefore stops the tests here, with the missing name in the output.
template <typename T>
T *child(QWidget &window, const char *name)
{
    T *found = window.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

// Fills in the inputs without starting the check, so that a test can still set further fields or
// attach a signal spy.
void fill(ReferenceCheckWindow &window, const QString &reference, const QString &journal)
{
    child<QLineEdit>(window, "leReference")->setText(reference);
    child<QLineEdit>(window, "leJournal")->setText(journal);
    child<QDoubleSpinBox>(window, "sbLatitude")->setValue(52);
    child<QDoubleSpinBox>(window, "sbLongitude")->setValue(13);
}

// The cast is unchecked: rtti has to be the type id that belongs to Item. The index counts items
// of that type in the plot's own order, so another curve placed before them shifts it. An index
// past the end gives null.
template <typename Item>
Item *item(QwtPlot *plot, int rtti, int index = 0)
{
    const QwtPlotItemList items = plot->itemList(rtti);
    return index < items.size() ? static_cast<Item *>(items.at(index)) : nullptr;
}

double sumOfY(const QwtPlotCurve *curve)
{
    double sum = 0;
    for (size_t i = 0; i < curve->dataSize(); ++i)
        sum += curve->sample(int(i)).y();
    return sum;
}

// A file that cannot be opened reads as empty, which makes the caller's comparison of the contents
// fail.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestReferenceCheckWindow : public QObject
{
    Q_OBJECT

private slots:
    void opensFromTheHistoryWindow();
    void samplePairEndToEnd();
    void closedWhileReading();
    void textOfTheFilesIsNoMarkup();
    void refusals_data();
    void refusals();

private:
    TemporarySettings userSettings;
};

void TestReferenceCheckWindow::opensFromTheHistoryWindow()
{
    YW3108History history;
    history.show();
    auto *button = child<QPushButton>(history, "pbCheckReference");
    QCOMPARE(button->text(), QStringLiteral("Check Against Re&ference..."));
    button->click();
    // Finding the window among the children of the history window also shows that it is owned by
    // it.
    auto *window = history.findChild<ReferenceCheckWindow *>();
    QVERIFY(window && window->isVisible());
    // A second click has to bring back the same window; a new one would make the count 2.
    button->click();
    QCOMPARE(history.findChildren<ReferenceCheckWindow *>().size(), 1);
}

void TestReferenceCheckWindow::samplePairEndToEnd()
{
    ReferenceCheckWindow window;
    window.show();
    auto *save = child<QPushButton>(window, "pbSaveReport");
    QVERIFY(!save->isEnabled());
    fill(window, sample + "strokes.csv", sample + "journal.jsonl");
    // The spy exists before the check starts, so the signal cannot be missed.
    QSignalSpy finished(&window, &ReferenceCheckWindow::checkFinished);
    child<QPushButton>(window, "pbCheck")->click();
    // Read in the background: the button waits for it.
    QVERIFY(!child<QPushButton>(window, "pbCheck")->isEnabled());
    QVERIFY(finished.wait());
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(window.result());
    QVERIFY(child<QPushButton>(window, "pbCheck")->isEnabled());

    // The figures that the generator's rule gives (tests/data/reference/expected.json).
    const QString figures = child<QLabel>(window, "lbFigures")->text();
    // The figures agree with each other: the four distance bands hold 35 + 52 + 46 + 4 = 137 hits.
    QVERIFY2(figures.contains("Hits 137, false alarms 18, out of range 1"), qPrintable(figures));
    QVERIFY(figures.contains("Detection efficiency: 0-10 km 0.97 (35 of 36), 10-20 km 0.80 (52 of 65), "
                             "20-30 km 0.62 (46 of 74), 30-40 km 0.14 (4 of 29)"));
    // Each hit a point at (reference, chip): the chip's steps are its rows.
    auto *pairs = item<QwtPlotCurve>(child<QwtPlot>(window, "plotDistance"), QwtPlotItem::Rtti_PlotCurve, 1);
    QCOMPARE(int(pairs->dataSize()), 137);
    for (size_t i = 0; i < pairs->dataSize(); ++i)
        QVERIFY(QList<double>({1, 5, 6, 8, 10, 12, 14, 17, 20, 24, 27, 31, 34, 37, 40})
                    .contains(pairs->sample(int(i)).y()));
    auto *bars = item<QwtPlotHistogram>(child<QwtPlot>(window, "plotEfficiency"), QwtPlotItem::Rtti_PlotHistogram);
    QCOMPARE(int(bars->dataSize()), 4);
    // The bars are in percent: 52 of 65 is 80. The second bar is the band that starts at 10 km.
    QCOMPARE(bars->sample(1).value, 80.0);
    QCOMPARE(bars->sample(1).interval.minValue(), 10.0);
    // The hourly timeline holds every told event (hits and false alarms) and every flash within 40 km.
    auto *timeline = child<QwtPlot>(window, "plotTimeline");
    // 137 hits and 18 false alarms make 155 events; the flashes of the four bands, 36 + 65 + 74 +
    // 29, make 204.
    QCOMPARE(sumOfY(item<QwtPlotCurve>(timeline, QwtPlotItem::Rtti_PlotCurve, 0)), 155.0);
    QCOMPARE(sumOfY(item<QwtPlotCurve>(timeline, QwtPlotItem::Rtti_PlotCurve, 1)), 204.0);
    QVERIFY(save->isEnabled());

    const QTemporaryDir dir;
    ScriptedPrompts prompts;
    // One answer for each of the two saves below; the second has no suffix on purpose.
    prompts.fileAnswers << dir.filePath("report.html") << dir.filePath("report");
    save->click();
    const QByteArray html = readAll(dir.filePath("report.html"));
    // The plots are embedded as data, so the HTML report needs no image files beside it.
    QCOMPARE(html.count("<img src=\"data:image/png;base64,"), 3);
    QVERIFY(html.contains("Hits 137, false alarms 18, out of range 1"));
    QVERIFY(html.contains("strokes.csv (449 strokes read, 0 lines skipped)"));
    QVERIFY(html.contains(
        "<td>gain outdoor, minimum_strikes 1, noise_floor 2, spike_rejection 2, watchdog 2</td><td>84</td>"));
    QVERIFY(html.contains("noise_floor 3"));
    // The ratios follow from the counts in the row: 4 / (4 + 0) = 1.00, 1 / (4 + 1) = 0.20 and 4 /
    // (4 + 0 + 1) = 0.80.
    QVERIFY(html.contains(
        "<tr><td>20 km</td><td>4</td><td>0</td><td>1</td><td>1</td><td>1.00</td><td>0.20</td><td>0.80</td></tr>"));

    // A name without a suffix becomes a PDF, its three plots images in it.
    save->click();
    const QByteArray pdf = readAll(dir.filePath("report.pdf"));
    QVERIFY(pdf.startsWith("%PDF-"));
    QCOMPARE(pdf.count("/Subtype /Image"), 3);
    QVERIFY(child<QLabel>(window, "lbMessage")->text().startsWith("Saved the report to"));
}

void TestReferenceCheckWindow::refusals_data()
{
    QTest::addColumn<QByteArray>("strokes");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("message");
    // A valid file, so that in the rows using it the refusal comes from the field under test and
    // not from the strokes.
    const QByteArray good("time,lat,lon\n2020-07-01T12:11:00Z,52.1,13\n");
    QTest::newRow("a time without offset") << QByteArray("time,lat,lon\n2020-07-01T12:11:00,52,13\n") << ""
                                           << ""
                                           << ""
                                           << "line 2: the time \"2020-07-01T12:11:00\" has no offset from UTC";
    QTest::newRow("a column mapping of no key") << good << "depth=d"
                                                << ""
                                                << ""
                                                << "Columns takes";
    QTest::newRow("a period that ends before it starts") << good << ""
                                                         << "2020-07-01T13:00:00Z"
                                                         << "2020-07-01T12:00:00Z"
                                                         << "The period ends before it starts";
    QTest::newRow("a start that is no time") << good << ""
                                             << "noon"
                                             << ""
                                             << "\"noon\" is no ISO 8601 time";
}

// A window closed while it reads waits for its reader, which touches nothing of it.
void TestReferenceCheckWindow::closedWhileReading()
{
    // Held by pointer so that the test decides when the window is destroyed.
    auto window = std::make_unique<ReferenceCheckWindow>();
    fill(*window, sample + "strokes.csv", sample + "journal.jsonl");
    QVERIFY(window->check());
    // While one check runs, a second is turned down and check() returns false.
    QVERIFY(!window->check());
    // Destroys the window without waiting for checkFinished. Nothing is compared afterwards: a
    // crash or a hang here is what would fail the test.
    window.reset();
}

// The files' own text comes into messages quoted, never as markup (a rich-text label would fetch
// an image a file names).
void TestReferenceCheckWindow::textOfTheFilesIsNoMarkup()
{
    const QTemporaryDir dir;
    QFile file(dir.filePath("strokes.csv"));
    const QByteArray strokes("time,lat,lon\n<img src=x.png>,52,13\n");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(strokes) == strokes.size());
    // Closing flushes the text to disk before the window opens the file.
    file.close();
    ReferenceCheckWindow window;
    fill(window, file.fileName(), sample + "journal.jsonl");
    QSignalSpy finished(&window, &ReferenceCheckWindow::checkFinished);
    QVERIFY(window.check());
    QVERIFY(finished.wait());
    auto *message = child<QLabel>(window, "lbMessage");
    QVERIFY2(message->text().contains("line 2: the time \"<img src=x.png>\" is not ISO 8601; skipped"),
             qPrintable(message->text()));
    // With its default format a QLabel guesses whether its text is rich text, and would take the
    // tag in this message for an image. Plain text has to be set explicitly.
    QCOMPARE(message->textFormat(), Qt::PlainText);
}

void TestReferenceCheckWindow::refusals()
{
    QFETCH(QByteArray, strokes);
    QFETCH(QString, columns);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, message);
    const QTemporaryDir dir;
    QFile file(dir.filePath("strokes.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(strokes) == strokes.size());
    file.close();
    ReferenceCheckWindow window;
    fill(window, file.fileName(), sample + "journal.jsonl");
    child<QLineEdit>(window, "leColumns")->setText(columns);
    child<QLineEdit>(window, "leFrom")->setText(from);
    child<QLineEdit>(window, "leTo")->setText(to);
    QSignalSpy finished(&window, &ReferenceCheckWindow::checkFinished);
    // Refused at once, or once the file is read.
    if (window.check())
        QVERIFY(finished.wait());
    // Holds for both kinds of refusal: check() returning false, and a finished check that ended
    // without a result.
    QVERIFY(!window.result());
    QVERIFY2(child<QLabel>(window, "lbMessage")->text().contains(message),
             qPrintable(child<QLabel>(window, "lbMessage")->text()));
    QVERIFY(!child<QPushButton>(window, "pbSaveReport")->isEnabled());
}

QTEST_MAIN(TestReferenceCheckWindow)
#include "tst_referencecheckwindow.moc"
