#include "regmap/RegisterDescriptionFile.h"
#include "regmap/RegisterTable.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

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
        xml += "<register address=\"" + address + "\" block=\"" + QByteArray::number(i / 256) + "\">"
               "<name>REG_" + QByteArray::number(i) + "</name><tooltip>Register " + QByteArray::number(i)
               + "</tooltip><bits>";
        for (int bit = 7; bit >= 8 - bitEntries; --bit)
            xml += "<bit no=\"" + QByteArray::number(bit) + "\"" + (bit == 7 ? " ro=\"1\"" : "")
                   + "><tooltip>Bit " + QByteArray::number(bit) + "</tooltip></bit>";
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

} // namespace
