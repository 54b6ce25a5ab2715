#pragma once

#include "regmap/RegisterDescription.h"

#include <QCoreApplication>
#include <QHash>
#include <QString>

#include <memory>
#include <vector>

// The register description file, read once in one streaming pass into one compact entry per row.
// Row n of the register map is child node n of the register list (the root's first child element);
// a node that is no element (a comment) is a row without texts. Questions are answered from the
// entries and an index of the first row of each address text, never by reading the file again.
class RegisterDescriptionFile
{
    Q_DECLARE_TR_FUNCTIONS(RegisterDescriptionFile)

public:
    // Why a load failed.
    enum class LoadFailure {
        None,
        Unreadable,    // the file cannot be found or read
        NotWellFormed, // it is no well-formed XML, or nests too deeply
    };
    // Loads the file: None, or why not with the window's text for it in message; the description
    // loaded before stays untouched then. An empty fileName means "register_map.xml".
    LoadFailure load(const QString &directory, const QString &fileName, QString &message);
    // The same for the window, which shows that text: throws it (a QString) on a failure.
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
    // file, so files for it are checked with this streaming pass first. line and column, when
    // given, receive the position of the first element too deep.
    static bool nestsDeeperThan(const QByteArray &data, int levels, int *line = nullptr, int *column = nullptr);
    static quint16 addressPart(const QString &address);
    // register_map.xml beside the running program in the build tree, else in the data directory
    // where the package installs it.
    static QString installedPath();
    static quint16 subAddressPart(const QString &address);

private:
    // What one row of the file says, as read.
    struct Entry
    {
        QString address;
        QString name;
        QString tooltip;
        quint16 block = 0;
        bool readOnly = false;        // the register's ro is "1"
        bool bulkRead = false;        // neither interrupt nor wo is "1"
        QVector<BitDescription> bits; // 8 entries, index = bit number
        bool hasControl = false;
        RegisterControl control;
    };

    // One pass over the file; its readEntries is false when the file is not well-formed or nests
    // too deeply.
    class EntryReader;

    bool valueEditable = false;
    std::vector<Entry> entries;
    QHash<QString, int> firstRows;
};
