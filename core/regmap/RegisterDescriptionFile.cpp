#include "regmap/RegisterDescriptionFile.h"

#include "base/KOVRegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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

// A text that was read is never null, also when the element held none.
QString nonNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

// Every read function below stands on the start of its element and returns after its end.
class RegisterDescriptionFile::EntryReader
{
public:
    explicit EntryReader(const QByteArray &data)
        : reader(data)
    {
        // Names are compared as written, prefix included, as a document without namespaces does.
        reader.setNamespaceProcessing(false);
    }

    // The root's editvalue, and one row per node of the register list (the root's first child
    // element); later children of the root are not examined.
    bool readEntries(bool &editable, std::vector<Entry> &rows)
    {
        const bool sawRoot = nextChildElement();
        if (sawRoot) {
            editable = attribute("editvalue") == QLatin1String("1");
            if (nextChildElement()) {
                readList(rows);
                while (nextChildElement())
                    skipElement();
            }
        }
        while (!reader.atEnd())
            reader.readNext();
        return sawRoot && !reader.hasError();
    }

private:
    // readNextStartElement() that also counts the nesting, making a file that nests too deeply
    // an error, and hands each text on to the texts being read around it. Whitespace between
    // elements is no text.
    bool nextChildElement()
    {
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::Characters:
                if (reader.isCDATA() || !reader.isWhitespace()) {
                    for (QString *text : qAsConst(openTexts))
                        *text += reader.text();
                }
                break;
            case QXmlStreamReader::StartElement:
                return enterElement();
            case QXmlStreamReader::EndElement:
                --depth;
                return false;
            default:
                break;
            }
        }
        return false;
    }

    bool enterElement()
    {
        if (++depth <= maxNesting)
            return true;
        reader.raiseError(QStringLiteral("nested too deeply"));
        return false;
    }

    QString attribute(const char *name) const { return reader.attributes().value(QLatin1String(name)).toString(); }

    bool isElement(const char *name) const { return reader.qualifiedName() == QLatin1String(name); }

    // Each node is a row: an element is an entry, a text (adjacent texts being one node), a CDATA
    // section, a comment, a processing instruction or an entity reference a row without texts.
    void readList(std::vector<Entry> &rows)
    {
        bool pendingText = false;
        const auto addBlankRow = [&rows] {
            Entry blank;
            blank.bits = defaultBits(false);
            rows.push_back(std::move(blank));
        };
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::Characters) {
                if (reader.isCDATA()) {
                    if (pendingText)
                        addBlankRow();
                    pendingText = false;
                    addBlankRow();
                } else if (!reader.isWhitespace()) {
                    pendingText = true;
                }
                continue;
            }
            if (pendingText)
                addBlankRow();
            pendingText = false;
            switch (token) {
            case QXmlStreamReader::StartElement:
                if (!enterElement())
                    return;
                rows.push_back(readEntry());
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                return;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
            case QXmlStreamReader::EntityReference:
                addBlankRow();
                break;
            default:
                break;
            }
        }
    }

    // The first name, tooltip and control children count; the first bits element in document
    // order describes the bits, wherever it lies in the entry.
    Entry readEntry()
    {
        entry = Entry();
        control = ControlText();
        bitsSeen = false;
        const bool registerRo = attribute("ro") == QLatin1String("1");
        entry.address = attribute("address");
        entry.block = toNumber(attribute("block"));
        entry.readOnly = registerRo;
        entry.bulkRead = attribute("interrupt") != QLatin1String("1") && attribute("wo") != QLatin1String("1");
        entry.bits = defaultBits(registerRo);
        while (nextChildElement()) {
            if (isElement("name") && entry.name.isNull())
                entry.name = nonNull(readText());
            else if (isElement("tooltip") && entry.tooltip.isNull())
                entry.tooltip = nonNull(readText());
            else if (isElement("control") && !control.present)
                readControl();
            else
                readInEntry();
        }
        entry.hasControl = buildControl(control, entry.control);
        return std::move(entry);
    }

    void readControl()
    {
        control.present = true;
        while (nextChildElement()) {
            if (isElement("ctrlregister") && !control.sawCtrlRegister) {
                control.sawCtrlRegister = true;
                control.ctrlRegister = readText();
            } else if (isElement("ctrlbits") && !control.hasCtrlBits) {
                control.hasCtrlBits = true;
                control.ctrlBits = readText();
            } else {
                readInEntry();
            }
        }
    }

    // Every child element is a bit entry, whatever its name.
    void readBits()
    {
        bitsSeen = true;
        while (nextChildElement())
            readBit();
    }

    void readBit()
    {
        bool ok = false;
        const int number = attribute("no").toInt(&ok);
        const int index = ok ? number : 0;
        const QString ro = attribute("ro");
        BitDescription bit;
        // A bit outside the 8-bit register has no cell to describe.
        const bool inRegister = index >= 0 && index <= 7;
        bit.number = quint16(inRegister ? index : 0);
        bit.ro = ro.isEmpty() ? entry.readOnly : ro == QLatin1String("1");
        bit.used = attribute("notused") != QLatin1String("1");
        while (nextChildElement()) {
            if (isElement("tooltip") && bit.tooltip.isNull())
                bit.tooltip = nonNull(readText());
            else
                readInEntry();
        }
        if (inRegister)
            entry.bits[index] = bit;
    }

    // Every text below the element, as a document gives it.
    QString readText()
    {
        QString text;
        openTexts.push_back(&text);
        while (nextChildElement())
            readInEntry();
        openTexts.pop_back();
        return text;
    }

    // An element of the entry with no meaning of its own; the bits element may lie below it.
    void readInEntry()
    {
        if (!bitsSeen && isElement("bits")) {
            readBits();
            return;
        }
        while (nextChildElement())
            readInEntry();
    }

    void skipElement()
    {
        while (nextChildElement())
            skipElement();
    }

    QXmlStreamReader reader;
    int depth = 0;
    QVector<QString *> openTexts;
    Entry entry;
    ControlText control;
    bool bitsSeen = false;
};

void RegisterDescriptionFile::loadRegisterFile(const QString &directory, const QString &fileName)
{
    QString message;
    if (load(directory, fileName, message) != LoadFailure::None)
        throw message;
}

RegisterDescriptionFile::LoadFailure RegisterDescriptionFile::load(const QString &directory, const QString &fileName,
                                                                   QString &message)
{
    const QString name = fileName.isEmpty() ? QStringLiteral("register_map.xml") : fileName;
    KOVRegularFile file(directory + QLatin1Char('/') + name);
    if (!file.openForReading()) {
        message = "The file " + name
                  + " could not be found. This file is needed to describe the register map of "
                    "your chip. Without this file the Register Map feature can not be used. "
                    "Please contact your contact at kov for advice.";
        return LoadFailure::Unreadable;
    }
    const QByteArray data = file.readAll();
    file.close();
    bool editable = false;
    std::vector<Entry> rows;
    if (!EntryReader(data).readEntries(editable, rows)) {
        message = tr("XML parse error in file: ") + QDir::currentPath() + QLatin1Char('/') + name + QLatin1Char('!');
        return LoadFailure::NotWellFormed;
    }
    QHash<QString, int> first;
    first.reserve(int(rows.size()));
    for (size_t row = 0; row < rows.size(); ++row) {
        if (!first.contains(rows[row].address))
            first.insert(rows[row].address, int(row));
    }
    valueEditable = editable;
    entries = std::move(rows);
    firstRows = std::move(first);
    return LoadFailure::None;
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

QString RegisterDescriptionFile::installedPath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + QStringLiteral("/register_map.xml");
    return QFileInfo::exists(beside) ? beside
                                     : QDir::cleanPath(dir + QLatin1Char('/') + QLatin1String(YW3108_MAP_FROM_BIN));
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
