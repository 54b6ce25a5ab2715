#include "framework/KOVPrompts.h"
#include "regmap/RegisterDescriptionFile.h"
#include "regmap/RegisterTable.h"
#include "trace/KOVTraceSerializer.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>

#include <functional>

// The loaders against large and hostile files: time and memory grow with the file, never with its
// square.
namespace {

// A register description of count entries, each with a name, a tooltip and the given number of
// bit entries (each with its tooltip); every tenth entry is a sub-register with its control.
QByteArray registerDescription(int count, int bitEntries)
{
    QByteArray xml = "<registermap editvalue=\"1\">\n<registers>\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray address = QByteArray::number(i % 256)
                                   + (i % 10 == 9 ? "-" + QByteArray::number(i / 256) : QByteArray());
        xml += "<register address=\"" + address + "\" block=\"" + QByteArray::number(i / 256)
               + "\">"
                 "<name>REG_"
               + QByteArray::number(i) + "</name><tooltip>Register " + QByteArray::number(i) + "</tooltip><bits>";
        for (int bit = 7; bit >= 8 - bitEntries; --bit)
            xml += "<bit no=\"" + QByteArray::number(bit) + "\"" + (bit == 7 ? " ro=\"1\"" : "") + "><tooltip>Bit "
                   + QByteArray::number(bit) + "</tooltip></bit>";
        xml += "</bits>";
        if (i % 10 == 9)
            xml += "<control><ctrlregister>3</ctrlregister><ctrlbits>4-6</ctrlbits></control>";
        xml += "</register>\n";
    }
    return xml + "</registers>\n</registermap>\n";
}

// Writes the description of registerDescription() as register_map.xml into dir.
bool writeDescription(const QTemporaryDir &dir, const QByteArray &xml)
{
    QFile file(dir.filePath(QStringLiteral("register_map.xml")));
    return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size();
}

// Load, every row's description, every address looked up and the bulk-read list: what the
// register map window asks of the description as it opens. Arguments: entries, bit entries each.
void BM_RegisterDescriptionLoad(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    const QByteArray xml = registerDescription(count, int(state.range(1)));
    state.counters["file_MB"] = double(xml.size()) / 1e6;
    if (!writeDescription(dir, xml)) {
        state.SkipWithError("cannot write the description");
        return;
    }
    for (auto _ : state) {
        RegisterDescriptionFile description;
        description.loadRegisterFile(dir.path(), QString());
        if (description.registerCount() != count) {
            state.SkipWithError("wrong number of entries");
            break;
        }
        for (int row = 0; row < count; ++row) {
            const RegisterDescription reg = description.registerDescription(row);
            if (description.indexOfAddress(reg.address) > row) {
                state.SkipWithError("address not found");
                return;
            }
        }
        benchmark::DoNotOptimize(description.buildReadoutList());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RegisterDescriptionLoad)
    ->Args({20000, 0})
    ->Args({200000, 0})
    ->Args({20000, 8})
    ->Args({200000, 8})
    ->Unit(benchmark::kMillisecond);

// The register map window's table built from a loaded description, row heights included.
void BM_RegisterTableBuild(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    RegisterDescriptionFile description;
    if (!writeDescription(dir, registerDescription(count, 1))) {
        state.SkipWithError("cannot write the description");
        return;
    }
    description.loadRegisterFile(dir.path(), QString());
    for (auto _ : state) {
        RegisterTable table(&description);
        if (table.rowCount() != count || table.fullHeight() < count * table.rowHeight(0)) {
            state.SkipWithError("table rows missing");
            break;
        }
    }
}
BENCHMARK(BM_RegisterTableBuild)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Trace files, each read into a fresh program table shown by a view set up as the trace window's.
// The largest accepted files and refused hostile ones; the row count is checked.
struct TraceFile
{
    const char *name;
    int format;                          // 0 program file, 1 script, 2 semicolon text
    std::function<QByteArray()> content; // made only for the run that reads it
    int rows;                            // rows expected in the table
};

QByteArray programFileOf(int bytes)
{
    const QByteArray entry = "    <LOG>\n        <Command>Write</Command>\n        <Register>0x01</Register>\n"
                             "        <Mask>0xFF</Mask>\n        <Value>0x96</Value>\n        <Status>OK</Status>\n"
                             "        <Comment>Write Register</Comment>\n    </LOG>\n";
    const QByteArray head = "<!DOCTYPE LogFile>\n<LogFile Version=\"1.0.1\">\n";
    const QByteArray tail = "</LogFile>\n";
    return head + entry.repeated((bytes - head.size() - tail.size()) / entry.size()) + tail;
}

QByteArray wideningText(int rows)
{
    QByteArray text;
    for (int row = 1; row <= rows; ++row)
        text += QByteArray(row - 1, ';') + '\n';
    return text;
}

const std::vector<TraceFile> &traceFiles()
{
    static const int limit = 16 * 1024 * 1024;
    static const int textRows = 1024 * 1024 / 6 - 1;
    static const std::vector<TraceFile> files = {
        {"program file of 16 MiB", 0, [] { return programFileOf(limit); }, 0},
        {"script of 2^20 cells", 1, [] { return QByteArray("KOVWriteByte(0x01,0x96);\n").repeated(textRows); },
         textRows},
        {"semicolon text of 2^20 cells", 2,
         [] { return QByteArray("Write;0x01;0xFF;0x96;Write Register;\n").repeated(textRows); }, textRows + 1},
        {"semicolon text widening to 1024 cells", 2, [] { return wideningText(1023); }, 1024},
        {"refused: 16 MiB and a byte", 2, [] { return QByteArray(limit + 1, '\n'); }, 0},
        {"refused: 8 MiB of separators", 2, [] { return QByteArray(8 * 1024 * 1024, ';'); }, 0},
        {"refused: 8 MiB of line ends", 2, [] { return QByteArray(8 * 1024 * 1024, '\n'); }, 0},
        {"refused: 16 MiB of nesting", 0, [] { return QByteArray("<a>").repeated(limit / 3); }, 0},
        {"deep nesting of a million levels, never closed", 0, [] { return QByteArray("<a>").repeated(1000000); }, 0},
    };
    return files;
}

void BM_TraceFileLoad(benchmark::State &state)
{
    const TraceFile &trace = traceFiles().at(size_t(state.range(0)));
    state.SetLabel(trace.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trace"));
    const QByteArray content = trace.content();
    // The rows of the program file follow from its size.
    const int rows = trace.rows ? trace.rows : int(content.count("<LOG>"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        state.SkipWithError("cannot write the file");
        return;
    }
    file.close();
    KOVPrompts::setScript({nullptr, [](const KOVPrompts::Message &) { return QMessageBox::Ok; }});
    KOVTraceSerializer serializer;
    KOVTraceSerializerInterface &loader = serializer;
    const auto load = trace.format == 0   ? &KOVTraceSerializerInterface::loadXml
                      : trace.format == 1 ? &KOVTraceSerializerInterface::importScript
                                          : &KOVTraceSerializerInterface::loadText;
    for (auto _ : state) {
        QStandardItemModel model;
        QTableView view;
        view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view.verticalHeader()->setDefaultSectionSize(20);
        view.setModel(&model);
        (loader.*load)(path, &model);
        if (model.rowCount() != rows) {
            state.SkipWithError("wrong number of rows");
            break;
        }
    }
    KOVPrompts::setScript({});
    state.counters["file_MB"] = double(content.size()) / 1e6;
}
BENCHMARK(BM_TraceFileLoad)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

} // namespace
