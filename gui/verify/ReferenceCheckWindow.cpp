#include "verify/ReferenceCheckWindow.h"

#include "base/KOVSaveFile.h"
#include "base/KOVUserSettings.h"
#include "framework/KOVPrompts.h"
#include "watch/StormJournal.h"
#include "verify/ReferenceInputs.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QSaveFile>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <qwt_date.h>
#include <qwt_date_scale_draw.h>
#include <qwt_date_scale_engine.h>
#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_histogram.h>
#include <qwt_plot_renderer.h>
#include <qwt_symbol.h>

#include <memory>

namespace {
class CheckSettings : public KOVUserSettings
{
public:
    CheckSettings()
        : KOVUserSettings(QCoreApplication::applicationName())
    {
        beginGroup(QStringLiteral("ReferenceCheck"));
    }
};

const QColor chipColour(0, 90, 200);
const QColor referenceColour(230, 120, 0);
// The plots as a report shows them, whatever their size on the screen.
const QSize reportPlotSize(900, 420);

QwtPlot *makePlot(const QString &title, const QString &xTitle, const QString &yTitle, QWidget *parent)
{
    auto *plot = new QwtPlot(parent);
    plot->setTitle(title);
    plot->setAxisTitle(QwtPlot::xBottom, xTitle);
    plot->setAxisTitle(QwtPlot::yLeft, yTitle);
    plot->setCanvasBackground(Qt::white);
    plot->setMinimumSize(300, 220);
    auto *grid = new QwtPlotGrid;
    grid->setMajorPen(QPen(Qt::lightGray, 0, Qt::DotLine));
    grid->attach(plot);
    return plot;
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QString number(const std::optional<double> &value, int decimals)
{
    return value ? QString::number(*value, 'f', decimals) : QStringLiteral("–");
}
} // namespace

ReferenceCheckWindow::ReferenceCheckWindow(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Check Against Reference"));
    setObjectName(QStringLiteral("ReferenceCheckWindow"));
    const CheckSettings stored;

    const auto fileRow = [this](QLineEdit *&edit, const QString &name, const QString &caption, const QString &filter) {
        edit = new QLineEdit(this);
        edit->setObjectName(name);
        auto *browse = new QPushButton(tr("Browse..."), this);
        connect(browse, &QPushButton::clicked, this, [this, edit, caption, filter] {
            const QString chosen = KOVPrompts::getOpenFileName(this, caption, QStringLiteral("reference"), filter);
            if (!chosen.isEmpty())
                edit->setText(QDir::toNativeSeparators(chosen));
        });
        auto *row = new QHBoxLayout;
        row->addWidget(edit, 1);
        row->addWidget(browse);
        return row;
    };
    auto *form = new QFormLayout;
    form->addRow(tr("Reference strokes:"), fileRow(reference, QStringLiteral("leReference"), tr("Reference Strokes"),
                                                   tr("Strokes (*.csv *.jsonl *.json *.txt);;All Files (*)")));
    reference->setToolTip(tr("CSV with a header naming time (ISO 8601 with offset), lat, lon and optionally "
                             "peak_current_ka, or JSON Lines with the same keys"));
    reference->setText(stored.value(QStringLiteral("reference")).toString());
    columns = new QLineEdit(stored.value(QStringLiteral("columns")).toString(), this);
    columns->setObjectName(QStringLiteral("leColumns"));
    columns->setPlaceholderText(
        tr("time=NAME,lat=NAME,lon=NAME,peak_current_ka=NAME when the file names them otherwise"));
    form->addRow(tr("Columns:"), columns);
    form->addRow(tr("Journal:"), fileRow(journal, QStringLiteral("leJournal"), tr("Journal"),
                                         tr("Journals (*.jsonl *.csv);;All Files (*)")));
    journal->setText(
        stored.value(QStringLiteral("journal"), QDir::toNativeSeparators(StormJournal::defaultPath())).toString());

    const auto degrees = [this](const QString &name, double limit, double value) {
        auto *box = new QDoubleSpinBox(this);
        box->setObjectName(name);
        box->setDecimals(5);
        box->setRange(-limit, limit);
        box->setValue(value);
        box->setSuffix(QStringLiteral("°"));
        return box;
    };
    lat = degrees(QStringLiteral("sbLatitude"), 90, stored.value(QStringLiteral("lat"), 0.0).toDouble());
    lon = degrees(QStringLiteral("sbLongitude"), 180, stored.value(QStringLiteral("lon"), 0.0).toDouble());
    window = new QDoubleSpinBox(this);
    window->setObjectName(QStringLiteral("sbWindow"));
    window->setRange(0, 3600);
    window->setDecimals(1);
    window->setSuffix(tr(" s"));
    window->setValue(stored.value(QStringLiteral("window"), 10.0).toDouble());
    window->setToolTip(tr("A chip event is a hit when a flash within 60 km lies within this time of it"));
    auto *place = new QHBoxLayout;
    place->addWidget(new QLabel(tr("Latitude"), this));
    place->addWidget(lat);
    place->addWidget(new QLabel(tr("Longitude"), this));
    place->addWidget(lon);
    place->addWidget(new QLabel(tr("Window"), this));
    place->addWidget(window);
    place->addStretch(1);
    form->addRow(tr("Station:"), place);
    from = new QLineEdit(this);
    from->setObjectName(QStringLiteral("leFrom"));
    to = new QLineEdit(this);
    to->setObjectName(QStringLiteral("leTo"));
    for (QLineEdit *edit : {from, to})
        edit->setPlaceholderText(tr("ISO 8601 with offset; empty: all"));
    auto *period = new QHBoxLayout;
    period->addWidget(from, 1);
    period->addWidget(new QLabel(tr("to"), this));
    period->addWidget(to, 1);
    form->addRow(tr("From:"), period);

    checkButton = new QPushButton(tr("Check"), this);
    checkButton->setObjectName(QStringLiteral("pbCheck"));
    checkButton->setDefault(true);
    saveButton = new QPushButton(tr("Save Report..."), this);
    saveButton->setObjectName(QStringLiteral("pbSaveReport"));
    saveButton->setEnabled(false);
    connect(checkButton, &QPushButton::clicked, this, &ReferenceCheckWindow::check);
    connect(saveButton, &QPushButton::clicked, this, &ReferenceCheckWindow::saveReportAs);
    auto *buttons = new QHBoxLayout;
    message = new QLabel(this);
    message->setObjectName(QStringLiteral("lbMessage"));
    // Messages quote the files' own text, which is no markup of ours.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    buttons->addWidget(message, 1);
    buttons->addWidget(checkButton);
    buttons->addWidget(saveButton);

    figures = new QLabel(this);
    figures->setObjectName(QStringLiteral("lbFigures"));
    figures->setTextFormat(Qt::PlainText);
    figures->setWordWrap(true);
    figures->setTextInteractionFlags(Qt::TextSelectableByMouse);

    distancePlot = makePlot(tr("Chip distance against reference"), tr("Reference distance (km)"),
                            tr("Chip distance (km)"), this);
    distancePlot->setObjectName(QStringLiteral("plotDistance"));
    distancePlot->setAxisScale(QwtPlot::xBottom, 0, ReferenceCheck::matchKm);
    distancePlot->setAxisScale(QwtPlot::yLeft, 0, 45);
    equalCurve = new QwtPlotCurve(tr("equal"));
    equalCurve->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    equalCurve->setSamples(QVector<QPointF>{{0, 0}, {45, 45}});
    equalCurve->attach(distancePlot);
    pairsCurve = new QwtPlotCurve(tr("hits"));
    pairsCurve->setStyle(QwtPlotCurve::NoCurve);
    pairsCurve->setSymbol(
        new QwtSymbol(QwtSymbol::Ellipse, QBrush(chipColour), QPen(chipColour.darker()), QSize(6, 6)));
    pairsCurve->attach(distancePlot);

    efficiencyPlot = makePlot(tr("Detection efficiency"), tr("Reference distance (km)"), tr("Flashes seen (%)"), this);
    efficiencyPlot->setObjectName(QStringLiteral("plotEfficiency"));
    efficiencyPlot->setAxisScale(QwtPlot::xBottom, 0, ReferenceCheck::rangeKm, ReferenceCheck::bandKm);
    efficiencyPlot->setAxisScale(QwtPlot::yLeft, 0, 100);
    efficiencyBars = new QwtPlotHistogram(tr("seen"));
    efficiencyBars->setBrush(chipColour.lighter(150));
    efficiencyBars->setPen(QPen(chipColour));
    efficiencyBars->attach(efficiencyPlot);

    timelinePlot = makePlot(tr("Hourly timeline within 40 km"), tr("Hour (UTC)"), tr("Per hour"), this);
    timelinePlot->setObjectName(QStringLiteral("plotTimeline"));
    auto *hours = new QwtDateScaleDraw(Qt::UTC);
    hours->setDateFormat(QwtDate::Hour, QStringLiteral("hh:mm\nd MMM"));
    hours->setDateFormat(QwtDate::Day, QStringLiteral("d MMM yyyy"));
    timelinePlot->setAxisScaleDraw(QwtPlot::xBottom, hours);
    timelinePlot->setAxisScaleEngine(QwtPlot::xBottom, new QwtDateScaleEngine(Qt::UTC));
    timelinePlot->insertLegend(new QwtLegend(), QwtPlot::BottomLegend);
    chipHours = new QwtPlotCurve(tr("chip lightning events"));
    flashHours = new QwtPlotCurve(tr("reference flashes"));
    for (QwtPlotCurve *curve : {chipHours, flashHours}) {
        curve->setStyle(QwtPlotCurve::Sticks);
        curve->setPen(QPen(curve == chipHours ? chipColour : referenceColour, 5));
        curve->attach(timelinePlot);
    }

    auto *plots = new QGridLayout;
    plots->addWidget(distancePlot, 0, 0);
    plots->addWidget(efficiencyPlot, 0, 1);
    plots->addWidget(timelinePlot, 1, 0, 1, 2);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(figures);
    layout->addLayout(plots, 1);
    resize(980, 900);
}

void ReferenceCheckWindow::showMessage(const QString &text, bool problem)
{
    message->setStyleSheet(problem ? QStringLiteral("color: #b00000") : QString());
    message->setText(text);
}

ReferenceCheckWindow::~ReferenceCheckWindow()
{
    // What the worker reads goes nowhere now; it ends when its files are read.
    if (worker)
        worker->wait();
}

bool ReferenceCheckWindow::check()
{
    if (worker)
        return false;
    ReferenceCheck::Settings settings;
    settings.stationLat = lat->value();
    settings.stationLon = lon->value();
    settings.windowSeconds = window->value();
    for (auto [edit, bound] : {std::pair{from, &settings.fromMs}, std::pair{to, &settings.toMs}}) {
        if (edit->text().trimmed().isEmpty())
            continue;
        *bound = ReferenceInputs::parseTime(edit->text());
        if (!*bound) {
            showMessage(tr("\"%1\" is no ISO 8601 time with its offset (2020-06-01T14:00:00+02:00)").arg(edit->text()),
                        true);
            return false;
        }
    }
    if (settings.fromMs && settings.toMs && *settings.toMs <= *settings.fromMs) {
        showMessage(tr("The period ends before it starts"), true);
        return false;
    }
    QHash<QString, QString> mapping;
    QString error;
    if (!ReferenceInputs::parseColumns(columns->text(), mapping, error)) {
        showMessage(error.replace(QStringLiteral("--columns"), tr("Columns")), true);
        return false;
    }
    const QString referencePath = QDir::fromNativeSeparators(reference->text().trimmed());
    const QString journalPath = QDir::fromNativeSeparators(journal->text().trimmed());
    if (referencePath.isEmpty()) {
        showMessage(tr("Choose the reference network's strokes"), true);
        return false;
    }
    // Large files take seconds to read: the window answers meanwhile. The worker holds copies
    // only, so that the window may close while it reads.
    auto outcome = std::make_shared<Outcome>();
    worker.reset(QThread::create([outcome, settings, mapping, referencePath, journalPath] {
        const ReferenceInputs::Strokes strokes = ReferenceInputs::readStrokes(referencePath, mapping);
        const ReferenceInputs::Journal events = strokes.error.isEmpty() ? ReferenceInputs::readJournal(journalPath)
                                                                        : ReferenceInputs::Journal();
        outcome->error = strokes.error.isEmpty() ? events.error : strokes.error;
        if (!outcome->error.isEmpty())
            return;
        outcome->result = ReferenceCheck::check(settings, events.events, strokes.strokes, events.settings);
        outcome->inputs = ReferenceInputs::describe(referencePath, strokes, journalPath, events);
        outcome->skipped = strokes.skipped + events.skipped;
        outcome->firstWarning = (strokes.warnings + events.warnings).value(0);
        outcome->summary = tr("Checked %1 strokes against %2 events")
                               .arg(strokes.strokes.size())
                               .arg(events.events.size());
    }));
    connect(worker.get(), &QThread::finished, this, [this, outcome, settings] { finish(*outcome, settings); });
    checkButton->setEnabled(false);
    showMessage(
        tr("Reading %1 and %2...").arg(QDir::toNativeSeparators(referencePath), QDir::toNativeSeparators(journalPath)),
        false);
    worker->start();
    return true;
}

void ReferenceCheckWindow::finish(const Outcome &outcome, const ReferenceCheck::Settings &settings)
{
    // finished() comes before the thread is through; its object goes once it is.
    worker->wait();
    worker.reset();
    checkButton->setEnabled(true);
    if (!outcome.error.isEmpty()) {
        showMessage(outcome.error, true);
        emit checkFinished(false);
        return;
    }
    lastResult = outcome.result;
    lastSettings = settings;
    lastInputs = outcome.inputs;
    showMessage(outcome.skipped
                    ? tr("%n line(s) skipped, the first: %1", nullptr, outcome.skipped).arg(outcome.firstWarning)
                    : outcome.summary,
                outcome.skipped > 0);

    CheckSettings stored;
    stored.setValue(QStringLiteral("reference"), reference->text());
    stored.setValue(QStringLiteral("columns"), columns->text());
    stored.setValue(QStringLiteral("journal"), journal->text());
    stored.setValue(QStringLiteral("lat"), lat->value());
    stored.setValue(QStringLiteral("lon"), lon->value());
    stored.setValue(QStringLiteral("window"), window->value());
    showResult();
    emit checkFinished(true);
}

void ReferenceCheckWindow::showResult()
{
    const ReferenceCheck::Result &result = *lastResult;
    figures->setText(ReferenceCheck::summary(result).join(QLatin1Char('\n')));

    QVector<QPointF> pairs;
    for (const ReferenceCheck::Pair &pair : result.pairs)
        pairs.append({pair.flash.distanceKm, double(pair.chipKm)});
    pairsCurve->setSamples(pairs);

    QVector<QwtIntervalSample> bars;
    for (int band = 0; band < ReferenceCheck::bandCount; ++band) {
        const ReferenceCheck::Band &b = result.bands.at(band);
        if (const std::optional<double> share = ReferenceCheck::fraction(b.detected, b.flashes))
            bars.append(
                QwtIntervalSample(*share * 100, band * ReferenceCheck::bandKm, (band + 1) * ReferenceCheck::bandKm));
    }
    efficiencyBars->setSamples(bars);

    QVector<QPointF> chip;
    QVector<QPointF> flashes;
    // Side by side within their hour.
    const qint64 third = ReferenceCheck::hourMs / 3;
    for (const ReferenceCheck::Hour &hour : result.timeline) {
        if (hour.chipEvents)
            chip.append({double(hour.startMs + third), double(hour.chipEvents)});
        if (hour.flashes)
            flashes.append({double(hour.startMs + 2 * third), double(hour.flashes)});
    }
    chipHours->setSamples(chip);
    flashHours->setSamples(flashes);
    timelinePlot->setAxisScale(QwtPlot::xBottom, double(result.fromMs),
                               double(std::max(result.toMs, result.fromMs + ReferenceCheck::hourMs)));
    for (QwtPlot *plot : {distancePlot, efficiencyPlot, timelinePlot})
        plot->replot();
    saveButton->setEnabled(true);
}

QImage ReferenceCheckWindow::plotImage(QwtPlot *plot) const
{
    QImage image(reportPlotSize, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QwtPlotRenderer().render(plot, &painter, QRectF(QPointF(0, 0), reportPlotSize));
    return image;
}

QString ReferenceCheckWindow::reportHtml(bool embedImages) const
{
    const ReferenceCheck::Result &result = *lastResult;
    const QJsonObject report = ReferenceCheck::toJson(result, lastSettings, lastInputs);
    const auto image = [this, embedImages](QwtPlot *plot, const QString &name) {
        if (!embedImages)
            return QStringLiteral("<p><img src=\"%1\" width=\"600\"></p>").arg(name);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        plotImage(plot).save(&buffer, "PNG");
        return QStringLiteral("<p><img src=\"data:image/png;base64,%1\" alt=\"%2\" style=\"max-width:100%\"></p>")
            .arg(QString::fromLatin1(png.toBase64()), escaped(plot->title().text()));
    };
    QString html = QStringLiteral(
                       "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>"
                       "<style>body{font-family:sans-serif} td,th{padding:2px 8px;text-align:left}"
                       "table{border-collapse:collapse} tr:nth-child(even){background:#eee}</style></head><body>\n")
                       .arg(tr("Lightning sensor checked against a reference network"));
    html += QStringLiteral("<h1>%1</h1>\n").arg(tr("Lightning sensor checked against a reference network"));
    const QJsonObject referenceFile = lastInputs.value(QStringLiteral("reference")).toObject();
    const QJsonObject journalFile = lastInputs.value(QStringLiteral("journal")).toObject();
    html += QStringLiteral("<table>");
    const auto row = [](const QString &name, const QString &value) {
        return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(escaped(name), escaped(value));
    };
    html += row(tr("Reference strokes"), tr("%1 (%2 strokes read, %3 lines skipped)")
                                             .arg(referenceFile.value(QStringLiteral("file")).toString())
                                             .arg(referenceFile.value(QStringLiteral("strokes_read")).toInt())
                                             .arg(referenceFile.value(QStringLiteral("skipped_lines")).toInt()));
    html += row(tr("Journal"), tr("%1 (%2 events read, %3 lines skipped)")
                                   .arg(journalFile.value(QStringLiteral("file")).toString())
                                   .arg(journalFile.value(QStringLiteral("events_read")).toInt())
                                   .arg(journalFile.value(QStringLiteral("skipped_lines")).toInt()));
    html += row(tr("Station"),
                tr("%1, %2").arg(lastSettings.stationLat, 0, 'f', 5).arg(lastSettings.stationLon, 0, 'f', 5));
    html += row(tr("Window"), tr("%1 s").arg(lastSettings.windowSeconds));
    html += row(tr("Period"), tr("%1 to %2 (%3 hours)")
                                  .arg(ReferenceCheck::timeText(result.fromMs), ReferenceCheck::timeText(result.toMs))
                                  .arg(result.hours));
    html += QStringLiteral("</table>\n<h2>%1</h2>\n<ul>").arg(tr("Figures"));
    for (const QString &line : ReferenceCheck::summary(result))
        html += QStringLiteral("<li>%1</li>\n").arg(escaped(line));
    html += QStringLiteral("</ul>\n<h2>%1</h2>\n<table><tr><th>%2</th><th>%3</th><th>%4</th><th>%5</th><th>%6</th>"
                           "<th>POD</th><th>FAR</th><th>CSI</th></tr>\n")
                .arg(tr("Hourly alert skill"), tr("Within"), tr("Hits"), tr("Misses"), tr("False alarms"), tr("Quiet"));
    for (std::size_t d = 0; d < std::size(ReferenceCheck::alertDistancesKm); ++d) {
        const ReferenceCheck::AlertCells &c = result.alerts.at(d);
        html +=
            QStringLiteral(
                "<tr><td>%1 km</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td></tr>\n")
                .arg(ReferenceCheck::alertDistancesKm[d])
                .arg(c.hits)
                .arg(c.misses)
                .arg(c.falseAlarms)
                .arg(c.correctNegatives)
                .arg(number(ReferenceCheck::fraction(c.hits, c.hits + c.misses), 2),
                     number(ReferenceCheck::fraction(c.falseAlarms, c.hits + c.falseAlarms), 2),
                     number(ReferenceCheck::fraction(c.hits, c.hits + c.misses + c.falseAlarms), 2));
    }
    html += QStringLiteral("</table>\n<h2>%1</h2>\n").arg(tr("Plots"));
    html += image(distancePlot, QStringLiteral("distance.png"))
            + image(efficiencyPlot, QStringLiteral("efficiency.png"))
            + image(timelinePlot, QStringLiteral("timeline.png"));
    html += QStringLiteral("<h2>%1</h2>\n<table><tr><th>%2</th><th>%3</th><th>%4</th><th>%5</th></tr>\n")
                .arg(tr("Chip settings in force"), tr("Settings"), tr("Events"), tr("First"), tr("Last"));
    for (const QJsonValue &use : report.value(QStringLiteral("settings_in_force")).toArray()) {
        const QJsonObject object = use.toObject();
        QStringList settings;
        const QJsonObject values = object.value(QStringLiteral("settings")).toObject();
        for (auto value = values.begin(); value != values.end(); ++value)
            settings << QStringLiteral("%1 %2").arg(value.key(), value->isString() ? value->toString()
                                                                                   : QString::number(value->toInt()));
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>\n")
                    .arg(escaped(settings.isEmpty() ? tr("not recorded") : settings.join(QStringLiteral(", "))))
                    .arg(object.value(QStringLiteral("events")).toInt())
                    .arg(object.value(QStringLiteral("first")).toString(),
                         object.value(QStringLiteral("last")).toString());
    }
    html += QStringLiteral("</table>\n<h2>%1</h2>\n<pre>%2</pre>\n</body></html>\n")
                .arg(tr("The report as yw3108ctl verify --json gives it"),
                     escaped(QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented))));
    return html;
}

bool ReferenceCheckWindow::saveReport(const QString &fileName, QString &error)
{
    if (!lastResult) {
        error = tr("Check first");
        return false;
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    if (fileName.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        QPdfWriter pdf(&file);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setResolution(150);
        pdf.setTitle(tr("Lightning sensor checked against a reference network"));
        QTextDocument document;
        document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("distance.png")),
                             plotImage(distancePlot));
        document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("efficiency.png")),
                             plotImage(efficiencyPlot));
        document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("timeline.png")),
                             plotImage(timelinePlot));
        document.setHtml(reportHtml(false));
        document.print(&pdf);
    } else {
        const QByteArray bytes = reportHtml(true).toUtf8();
        if (file.write(bytes) != bytes.size()) {
            error = file.errorString();
            return false;
        }
    }
    if (!commitSaveFile(file)) {
        error = file.errorString();
        return false;
    }
    return true;
}

void ReferenceCheckWindow::saveReportAs()
{
    const QString caption = tr("Save Report");
    QString pattern;
    const QString fileName = KOVPrompts::getSaveFileNameWithSuffix(this, caption, QStringLiteral("report"),
                                                                   QStringLiteral("reference-check.pdf"),
                                                                   tr("PDF (*.pdf);;HTML page (*.html)"),
                                                                   QStringLiteral("pdf"), &pattern);
    if (!pattern.isEmpty())
        showMessage(tr("Not a file name: %1").arg(QDir::toNativeSeparators(pattern)), true);
    if (fileName.isEmpty())
        return;
    QString error;
    if (saveReport(fileName, error))
        showMessage(tr("Saved the report to %1").arg(QDir::toNativeSeparators(fileName)), false);
    else
        showMessage(tr("%1 could not be written: %2").arg(QDir::toNativeSeparators(fileName), error), true);
}
