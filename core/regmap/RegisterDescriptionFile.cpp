#include "regmap/RegisterDescriptionFile.h"

#include "base/KOVRegularFile.h"

#include <QDir>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// The description nests about six levels.
constexpr int maxNesting = 256;

quint16 toNumber(const QString &text)
{
    bool ok = false;
    const quint16 value = text.toUShort(&ok);
    return ok ? value : 0;
}

int digitAt(const QString &text, int index)
{
    const QChar c = text.at(index);
    return c >= QLatin1Char('0') && c <= QLatin1Char('9') ? c.unicode() - '0' : 0;
}

QVector<BitDescription> defaultBits(bool registerRo)
{
    QVector<BitDescription> bits(8);
    for (int i = 0; i < 8; ++i) {
        bits[i].number = quint16(i);
        bits[i].ro = registerRo;
    }
    return bits;
}

// The text of an element as a document gives it: every text below it, the whitespace-only text
// between elements left out.
struct TextCollector
{
    int depth = -1;  // depth of the element collected, -1 when none is open
    QString text;

    bool open() const { return depth >= 0; }
    void start(int elementDepth)
    {
        depth = elementDepth;
        text.clear();
    }
};

// The parts of the control element as read, turned into the control as the file format says.
struct ControlText
{
    bool present = false;
    QString ctrlRegister;
    bool hasCtrlBits = false;
    QString ctrlBits;
    bool sawCtrlRegister = false;
};

bool buildControl(const ControlText &text, RegisterControl &control)
{
    if (!text.present)
        return false;
    control = RegisterControl();
    control.address = toNumber(text.ctrlRegister);
    if (text.hasCtrlBits) {
        if (text.ctrlBits.size() != 3)
            return false;
        for (int bit = digitAt(text.ctrlBits, 0); bit <= digitAt(text.ctrlBits, 2); ++bit)
            control.bits.append(quint16(bit));
    }
    return true;
}

} // namespace

void RegisterDescriptionFile::loadRegisterFile(const QString &directory, const QString &fileName)
{
    const QString name = fileName.isEmpty() ? QStringLiteral("register_map.xml") : fileName;
    KOVRegularFile file(directory + QLatin1Char('/') + name);
    if (!file.openForReading()) {
        throw QString("The file " + name
                      + " could not be found. This file is needed to describe the register map of "
                        "your chip. Without this file the Register Map feature can not be used. "
                        "Please contact your contact at kov for advice.");
    }
    const QByteArray data = file.readAll();
    file.close();
    bool editable = false;
    std::vector<Entry> rows;
    if (!readEntries(data, editable, rows))
        throw QString(tr("XML parse error in file: ") + QDir::currentPath() + QLatin1Char('/') + name + QLatin1Char('!'));
    QHash<QString, int> first;
    first.reserve(int(rows.size()));
    for (size_t row = 0; row < rows.size(); ++row) {
        if (!first.contains(rows[row].address))
            first.insert(rows[row].address, int(row));
    }
    valueEditable = editable;
    entries = std::move(rows);
    firstRows = std::move(first);
}

// Depths: 1 the root, 2 its children (the first child element is the register list), 3 the
// entries, 4 and more inside an entry.
bool RegisterDescriptionFile::readEntries(const QByteArray &data, bool &editable, std::vector<Entry> &rows)
{
    QXmlStreamReader reader(data);
    // Names are compared as written, prefix included, as a document without namespaces does.
    reader.setNamespaceProcessing(false);
    QXmlStreamAttributes attributes;
    const auto attribute = [&attributes](const char *name) {
        return attributes.value(QLatin1String(name)).toString();
    };

    int depth = 0;
    bool sawRoot = false;
    bool inList = false;   // inside the register list
    bool listDone = false; // the register list has ended; later root children are not examined
    bool pendingText = false;  // a text node of the list not yet counted as a row

    Entry entry;
    ControlText control;
    TextCollector name, tooltip, ctrlRegister, ctrlBits, bitTooltip;
    int bitsDepth = -1;   // depth of the first bits element of the entry while it is open
    bool bitsSeen = false;
    int bitDepth = -1;    // depth of the bit entry being read
    int bitIndex = -1;    // its place in the bit vector, -1 when outside 0 to 7
    BitDescription bit;
    int controlDepth = -1;

    const auto closeText = [&](TextCollector &collector) {
        if (collector.open() && collector.depth == depth) {
            collector.depth = -1;
            return true;
        }
        return false;
    };
    const auto addBlankRow = [&rows] {
        Entry blank;
        blank.bits = defaultBits(false);
        rows.push_back(std::move(blank));
    };
    const auto countText = [&] {
        if (pendingText)
            addBlankRow();
        pendingText = false;
    };

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Characters) {
            if (reader.isWhitespace() && !reader.isCDATA())
                continue;
            if (inList && depth == 2) {
                if (reader.isCDATA()) {
                    countText();
                    pendingText = true;
                    countText();
                } else {
                    pendingText = true;
                }
                continue;
            }
            for (TextCollector *collector : {&name, &tooltip, &ctrlRegister, &ctrlBits, &bitTooltip}) {
                if (collector->open())
                    collector->text += reader.text();
            }
            continue;
        }
        if (inList && depth == 2)
            countText();

        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (++depth > maxNesting)
                return false;
            const QStringRef element = reader.qualifiedName();
            attributes = reader.attributes();
            if (depth == 1) {
                sawRoot = true;
                editable = attribute("editvalue") == QLatin1String("1");
            } else if (depth == 2 && !listDone && !inList) {
                inList = true;
            } else if (depth == 3 && inList) {
                const bool registerRo = attribute("ro") == QLatin1String("1");
                entry = Entry();
                entry.address = attribute("address");
                entry.block = toNumber(attribute("block"));
                entry.readOnly = registerRo;
                entry.bulkRead = attribute("interrupt") != QLatin1String("1") && attribute("wo") != QLatin1String("1");
                entry.bits = defaultBits(registerRo);
                control = ControlText();
                bitsSeen = false;
            } else if (depth > 3 && inList) {
                // Only the first element of each name counts; a text that was read is never null.
                if (depth == 4 && element == QLatin1String("name") && !name.open() && entry.name.isNull())
                    name.start(depth);
                else if (depth == 4 && element == QLatin1String("tooltip") && !tooltip.open() && entry.tooltip.isNull())
                    tooltip.start(depth);
                else if (depth == 4 && element == QLatin1String("control") && !control.present) {
                    control.present = true;
                    controlDepth = depth;
                } else if (controlDepth >= 0 && depth == controlDepth + 1) {
                    if (element == QLatin1String("ctrlregister") && !control.sawCtrlRegister) {
                        control.sawCtrlRegister = true;
                        ctrlRegister.start(depth);
                    } else if (element == QLatin1String("ctrlbits") && !control.hasCtrlBits) {
                        control.hasCtrlBits = true;
                        ctrlBits.start(depth);
                    }
                }
                if (bitsDepth >= 0 && depth == bitsDepth + 1) {
                    bool ok = false;
                    const int number = attribute("no").toInt(&ok);
                    const int index = ok ? number : 0;
                    // A bit outside the 8-bit register has no cell to describe.
                    bitIndex = index >= 0 && index <= 7 ? index : -1;
                    bitDepth = depth;
                    const QString ro = attribute("ro");
                    bit = BitDescription();
                    bit.number = quint16(std::max(bitIndex, 0));
                    bit.ro = ro.isEmpty() ? entry.readOnly : ro == QLatin1String("1");
                    bit.used = attribute("notused") != QLatin1String("1");
                } else if (bitDepth >= 0 && depth == bitDepth + 1 && element == QLatin1String("tooltip")
                           && !bitTooltip.open() && bit.tooltip.isNull()) {
                    bitTooltip.start(depth);
                } else if (!bitsSeen && element == QLatin1String("bits")) {
                    bitsSeen = true;
                    bitsDepth = depth;
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (depth == 2 && inList) {
                inList = false;
                listDone = true;
            } else if (depth == 3 && inList) {
                entry.hasControl = buildControl(control, entry.control);
                rows.push_back(std::move(entry));
            } else if (depth > 3 && inList) {
                if (closeText(name))
                    entry.name = name.text.isNull() ? QStringLiteral("") : name.text;
                if (closeText(tooltip))
                    entry.tooltip = tooltip.text.isNull() ? QStringLiteral("") : tooltip.text;
                if (closeText(ctrlRegister))
                    control.ctrlRegister = ctrlRegister.text;
                if (closeText(ctrlBits))
                    control.ctrlBits = ctrlBits.text;
                if (closeText(bitTooltip))
                    bit.tooltip = bitTooltip.text.isNull() ? QStringLiteral("") : bitTooltip.text;
                if (depth == controlDepth)
                    controlDepth = -1;
                if (depth == bitDepth) {
                    if (bitIndex >= 0)
                        entry.bits[bitIndex] = bit;
                    bitDepth = -1;
                }
                if (depth == bitsDepth)
                    bitsDepth = -1;
            }
            --depth;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
        case QXmlStreamReader::EntityReference:
            if (inList && depth == 2)
                addBlankRow();
            break;
        default:
            break;
        }
    }
    return sawRoot && !reader.hasError();
}

bool RegisterDescriptionFile::isValueEditable() const
{
    return valueEditable;
}

int RegisterDescriptionFile::registerCount() const
{
    return int(entries.size());
}

int RegisterDescriptionFile::indexOfAddress(const QString &address) const
{
    return firstRows.value(address, -1);
}

bool RegisterDescriptionFile::hasAddress(const QString &address) const
{
    return indexOfAddress(address) != -1;
}

RegisterDescription RegisterDescriptionFile::registerDescription(int row) const
{
    RegisterDescription description;
    if (row < 0 || size_t(row) >= entries.size()) {
        description.bits = defaultBits(false);
        return description;
    }
    const Entry &entry = entries[size_t(row)];
    description.address = entry.address;
    description.name = entry.name;
    description.tooltip = entry.tooltip;
    description.block = entry.block;
    description.bits = entry.bits;
    if (entry.hasControl)
        description.control = std::make_unique<RegisterControl>(entry.control);
    description.readOnly = std::all_of(description.bits.cbegin(), description.bits.cend(),
                                       [](const BitDescription &bit) { return bit.ro; });
    return description;
}

std::unique_ptr<RegisterControl> RegisterDescriptionFile::controlOf(int row) const
{
    if (row < 0 || size_t(row) >= entries.size() || !entries[size_t(row)].hasControl)
        return nullptr;
    return std::make_unique<RegisterControl>(entries[size_t(row)].control);
}

std::vector<ReadoutEntry> RegisterDescriptionFile::buildReadoutList() const
{
    std::vector<ReadoutEntry> list;
    for (const Entry &entry : entries) {
        // An entry without an address (a comment, an element lacking the attribute) has no
        // register behind it; reading it would read register 0, even one kept out of bulk reads.
        if (entry.address.isEmpty() || !entry.bulkRead)
            continue;
        ReadoutEntry readout;
        readout.address = addressPart(entry.address);
        readout.block = entry.block;
        if (entry.address.contains(QLatin1Char('-'))) {
            readout.isSubRegister = true;
            readout.subAddress = quint8(subAddressPart(entry.address));
            if (entry.hasControl)
                readout.control = std::make_unique<RegisterControl>(entry.control);
        }
        list.push_back(std::move(readout));
    }
    return list;
}
bool RegisterDescriptionFile::nestsDeeperThan(const QByteArray &data, int levels, int *line, int *column)
{
    QXmlStreamReader reader(data);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > levels) {
            if (line)
                *line = int(reader.lineNumber());
            if (column)
                *column = int(reader.columnNumber());
            return true;
        }
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return false;
}

quint16 RegisterDescriptionFile::addressPart(const QString &address)
{
    return toNumber(address.section(QLatin1Char('-'), 0, 0));
}

quint16 RegisterDescriptionFile::subAddressPart(const QString &address)
{
    const int dash = address.indexOf(QLatin1Char('-'));
    return dash < 0 ? 0 : toNumber(address.mid(dash + 1));
}
