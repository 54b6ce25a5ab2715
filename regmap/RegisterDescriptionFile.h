#pragma once

#include "regmap/RegisterDescription.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QString>

#include <memory>
#include <vector>

// The register description file kept as its parsed document. Row n of the register map is child
// node n of the register list (the root's first child element); every question walks the document
// again, so nothing here goes stale or needs an index.
class RegisterDescriptionFile
{
    Q_DECLARE_TR_FUNCTIONS(RegisterDescriptionFile)

public:
    // Throws the error text (a QString) when the file cannot be opened or is not well-formed XML;
    // the document loaded before stays untouched then. An empty fileName means "register_map.xml".
    void loadRegisterFile(const QString &directory, const QString &fileName);

    bool isValueEditable() const;
    int registerCount() const;
    // The address text must match character for character ("05" is not "5").
    int indexOfAddress(const QString &address) const;
    bool hasAddress(const QString &address) const;
    // A row that does not exist gives empty texts, no control and 8 default bits.
    RegisterDescription registerDescription(int row) const;
    std::unique_ptr<RegisterControl> controlOf(int row) const;
    // Every entry with an address except interrupt and write-only registers, in file order.
    std::vector<ReadoutEntry> buildReadoutList() const;

    // Qt's DOM parser recurses once per nesting level and overflows the stack on a deeply nested
    // file, so files are checked with this streaming pass first. line and column, when given,
    // receive the position of the first element too deep.
    static bool nestsDeeperThan(const QByteArray &data, int levels, int *line = nullptr,
                                int *column = nullptr);
    static quint16 addressPart(const QString &address);
    static quint16 subAddressPart(const QString &address);

private:
    QDomNode entry(int row) const;

    QDomDocument document;
};
