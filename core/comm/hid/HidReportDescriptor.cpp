#include "comm/hid/HidReportDescriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

enum ItemType { MainItem = 0, GlobalItem = 1, LocalItem = 2 };
enum MainTag { InputTag = 0x8, OutputTag = 0x9, FeatureTag = 0xB };
enum GlobalTag { ReportSizeTag = 0x7, ReportIdTag = 0x8, ReportCountTag = 0x9, PushTag = 0xA, PopTag = 0xB };

constexpr unsigned char longItemPrefix = 0xFE;
constexpr size_t maxStackDepth = 32;
// Far above any real report; keeps absurd sizes from overflowing the sums.
constexpr quint64 maxReportBits = quint64(1) << 40;

struct GlobalState
{
    quint32 reportSize = 0;
    quint32 reportCount = 0;
    quint32 reportId = 0;
};

quint16 reportBytes(const std::map<quint32, quint64> &bits)
{
    quint64 largest = 0;
    for (const auto &entry : bits)
        largest = std::max(largest, entry.second);
    if (largest == 0)
        return 0;
    return quint16(std::min<quint64>((largest + 7) / 8 + 1, 0xFFFF));
}

} // namespace

HidReportLengths HidReportDescriptor::parse(const QByteArray &descriptor)
{
    HidReportLengths lengths;
    // Bits per report ID for input, output and feature reports.
    std::map<quint32, quint64> bits[3];
    GlobalState state;
    std::vector<GlobalState> stack;

    const auto *bytes = reinterpret_cast<const unsigned char *>(descriptor.constData());
    const int size = descriptor.size();
    int pos = 0;
    while (pos < size) {
        const unsigned char prefix = bytes[pos];
        if (prefix == longItemPrefix) {
            // Long items carry no size information; skip them by their data length.
            if (pos + 2 >= size) {
                lengths.complete = false;
                break;
            }
            pos += 3 + bytes[pos + 1];
            if (pos > size) {
                lengths.complete = false;
                break;
            }
            continue;
        }
        const int dataSize = (prefix & 0x3) == 3 ? 4 : prefix & 0x3;
        if (pos + 1 + dataSize > size) {
            lengths.complete = false;
            break;
        }
        quint32 data = 0;
        for (int i = 0; i < dataSize; ++i)
            data |= quint32(bytes[pos + 1 + i]) << (8 * i);
        const int type = (prefix >> 2) & 0x3;
        const int tag = prefix >> 4;
        pos += 1 + dataSize;

        if (type == MainItem) {
            const int kind = tag == InputTag ? 0 : tag == OutputTag ? 1 : tag == FeatureTag ? 2 : -1;
            if (kind >= 0) {
                // Each term is capped before the sum, so that no sum can wrap around.
                const quint64 itemBits = std::min(quint64(state.reportSize) * state.reportCount, maxReportBits);
                quint64 &total = bits[kind][state.reportId];
                total = std::min(total + itemBits, maxReportBits);
            }
        } else if (type == GlobalItem) {
            switch (tag) {
            case ReportSizeTag:
                state.reportSize = data;
                break;
            case ReportIdTag:
                state.reportId = data;
                lengths.usesReportIds = true;
                break;
            case ReportCountTag:
                state.reportCount = data;
                break;
            case PushTag:
                if (stack.size() >= maxStackDepth) {
                    lengths.complete = false;
                    pos = size;
                } else {
                    stack.push_back(state);
                }
                break;
            case PopTag:
                if (!stack.empty()) {
                    state = stack.back();
                    stack.pop_back();
                }
                break;
            default:
                break;
            }
        }
    }
    lengths.input = reportBytes(bits[0]);
    lengths.output = reportBytes(bits[1]);
    lengths.feature = reportBytes(bits[2]);
    return lengths;
}
