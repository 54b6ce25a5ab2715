#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

// Product name, company and version of the build, handed out as strings. The data has the shape
// of a version resource: a translation list naming the string table to use and string tables
// keyed by language and code page ("%04x%04x").
class KOVVersionInfo : public QObject
{
    Q_OBJECT
public:
    struct Translation
    {
        quint16 language = 0;
        quint16 codePage = 0;
    };

    struct Data
    {
        QVector<Translation> translations;
        // block name ("000904b0") -> key -> value
        QMap<QString, QMap<QString, QString>> stringTables;
    };

    // The version data compiled into this build.
    static Data compiledIn();

    // The process-wide object over the compiled-in data, created on first use.
    static KOVVersionInfo *instance();

    // No data (null) gives empty strings for every key, as a build without version data would.
    explicit KOVVersionInfo(const Data *data, QObject *parent = nullptr);

    QString getStringValue(const QString &key) const;
    QString getProductVersion() const;
    QString getProductName() const;
    QString getCompanyName() const;
    bool isInternalRelease() const;

private:
    Data versionData;
    bool versionLoaded = false;
};
