#include "regmap/RegisterDescriptionFile.h"

#include <QDir>
#include <QFile>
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

std::unique_ptr<RegisterControl> buildControl(const QDomElement &entry)
{
    const QDomElement control = entry.firstChildElement(QStringLiteral("control"));
    if (control.isNull())
        return nullptr;
    auto result = std::make_unique<RegisterControl>();
    result->address = toNumber(control.firstChildElement(QStringLiteral("ctrlregister")).text());
    const QDomElement ctrlBits = control.firstChildElement(QStringLiteral("ctrlbits"));
    if (!ctrlBits.isNull()) {
        const QString text = ctrlBits.text();
        if (text.size() != 3)
            return nullptr;
        for (int bit = digitAt(text, 0); bit <= digitAt(text, 2); ++bit)
            result->bits.append(quint16(bit));
    }
    return result;
}

} // namespace

void RegisterDescriptionFile::loadRegisterFile(const QString &directory, const QString &fileName)
{
    const QString name = fileName.isEmpty() ? QStringLiteral("register_map.xml") : fileName;
    QFile file(directory + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        throw QString("The file " + name
                      + " could not be found. This file is needed to describe the register map of "
                        "your chip. Without this file the Register Map feature can not be used. "
                        "Please contact your contact at kov for advice.");
    }
    const QByteArray data = file.readAll();
    file.close();
    QDomDocument parsed;
    if (nestsDeeperThan(data, maxNesting) || !parsed.setContent(data))
        throw QString(tr("XML parse error in file: ") + QDir::currentPath() + QLatin1Char('/') + name + QLatin1Char('!'));
    document = parsed;
}

bool RegisterDescriptionFile::isValueEditable() const
{
    return document.documentElement().attribute(QStringLiteral("editvalue")) == QLatin1String("1");
}

int RegisterDescriptionFile::registerCount() const
{
    return document.documentElement().firstChildElement().childNodes().count();
}

QDomNode RegisterDescriptionFile::entry(int row) const
{
    if (row < 0)
        return QDomNode();
    QDomNode node = document.documentElement().firstChildElement().firstChild();
    for (int i = 0; i < row && !node.isNull(); ++i)
        node = node.nextSibling();
    return node;
}

int RegisterDescriptionFile::indexOfAddress(const QString &address) const
{
    int row = 0;
    for (QDomNode node = document.documentElement().firstChildElement().firstChild(); !node.isNull();
         node = node.nextSibling(), ++row) {
        if (node.toElement().attribute(QStringLiteral("address")) == address)
            return row;
    }
    return -1;
}

bool RegisterDescriptionFile::hasAddress(const QString &address) const
{
    return indexOfAddress(address) != -1;
}

RegisterDescription RegisterDescriptionFile::registerDescription(int row) const
{
    const QDomElement element = entry(row).toElement();
    const bool registerRo = element.attribute(QStringLiteral("ro")) == QLatin1String("1");

    RegisterDescription description;
    description.bits.resize(8);
    for (int i = 0; i < 8; ++i) {
        description.bits[i].number = quint16(i);
        description.bits[i].ro = registerRo;
    }

    const QDomElement bits = element.elementsByTagName(QStringLiteral("bits")).item(0).toElement();
    // Only elements describe bits: a comment or stray text would otherwise reset bit 0.
    for (QDomElement bitElement = bits.firstChildElement(); !bitElement.isNull();
         bitElement = bitElement.nextSiblingElement()) {
        bool ok = false;
        const int number = bitElement.attribute(QStringLiteral("no")).toInt(&ok);
        const int index = ok ? number : 0;
        // A bit outside the 8-bit register has no cell to describe.
        if (index < 0 || index > 7)
            continue;
        const QString ro = bitElement.attribute(QStringLiteral("ro"));
        BitDescription &bit = description.bits[index];
        bit.number = quint16(index);
        bit.ro = ro.isEmpty() ? registerRo : ro == QLatin1String("1");
        bit.used = bitElement.attribute(QStringLiteral("notused")) != QLatin1String("1");
        bit.tooltip = bitElement.firstChildElement(QStringLiteral("tooltip")).text();
    }

    description.address = element.attribute(QStringLiteral("address"));
    description.name = element.firstChildElement(QStringLiteral("name")).text();
    description.tooltip = element.firstChildElement(QStringLiteral("tooltip")).text();
    description.block = toNumber(element.attribute(QStringLiteral("block")));
    description.control = buildControl(element);
    description.readOnly = std::all_of(description.bits.cbegin(), description.bits.cend(),
                                       [](const BitDescription &bit) { return bit.ro; });
    return description;
}

std::unique_ptr<RegisterControl> RegisterDescriptionFile::controlOf(int row) const
{
    return buildControl(entry(row).toElement());
}

std::vector<ReadoutEntry> RegisterDescriptionFile::buildReadoutList() const
{
    std::vector<ReadoutEntry> list;
    for (QDomNode node = document.documentElement().firstChildElement().firstChild(); !node.isNull();
         node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        const QString address = element.attribute(QStringLiteral("address"));
        // An entry without an address (a comment, an element lacking the attribute) has no
        // register behind it; reading it would read register 0, even one kept out of bulk reads.
        if (address.isEmpty() || element.attribute(QStringLiteral("interrupt")) == QLatin1String("1")
            || element.attribute(QStringLiteral("wo")) == QLatin1String("1"))
            continue;
        ReadoutEntry readout;
        readout.address = addressPart(address);
        readout.block = toNumber(element.attribute(QStringLiteral("block")));
        if (address.contains(QLatin1Char('-'))) {
            readout.isSubRegister = true;
            readout.subAddress = quint8(subAddressPart(address));
            readout.control = buildControl(element);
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
