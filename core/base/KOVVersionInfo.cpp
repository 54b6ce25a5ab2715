#include "base/KOVVersionInfo.h"

#include "yw3108_version.h"

#include <QRegularExpression>

KOVVersionInfo::Data KOVVersionInfo::compiledIn()
{
    Data data;
    data.translations.append(Translation{0x0009, 0x04B0});
    QMap<QString, QString> &strings = data.stringTables[QStringLiteral("000904b0")];
    strings.insert(QStringLiteral("CompanyName"), QStringLiteral(YW3108_COMPANY_NAME));
    strings.insert(QStringLiteral("FileDescription"), QStringLiteral(YW3108_PRODUCT_NAME));
    strings.insert(QStringLiteral("FileVersion"), QStringLiteral(YW3108_PRODUCT_VERSION));
    strings.insert(QStringLiteral("InternalName"), QStringLiteral("YW3108"));
    strings.insert(QStringLiteral("LegalCopyright"), QStringLiteral(YW3108_LEGAL_COPYRIGHT));
    strings.insert(QStringLiteral("OriginalFilename"), QStringLiteral("YW3108"));
    strings.insert(QStringLiteral("ProductName"), QStringLiteral(YW3108_PRODUCT_NAME));
    strings.insert(QStringLiteral("ProductVersion"), QStringLiteral(YW3108_PRODUCT_VERSION));
    return data;
}

KOVVersionInfo *KOVVersionInfo::instance()
{
    static const Data data = compiledIn();
    static KOVVersionInfo info(&data);
    return &info;
}

KOVVersionInfo::KOVVersionInfo(const Data *data, QObject *parent)
    : QObject(parent)
{
    if (data) {
        versionData = *data;
        versionLoaded = true;
    }
}

QString KOVVersionInfo::getStringValue(const QString &key) const
{
    if (!versionLoaded)
        return QString();
    // Version data without a translation list is read from the fallback block.
    QString block = QStringLiteral("041904b0");
    if (!versionData.translations.isEmpty()) {
        const Translation &t = versionData.translations.first();
        block = QString::asprintf("%04x%04x", t.language, t.codePage);
    }
    return versionData.stringTables.value(block).value(key);
}

QString KOVVersionInfo::getProductVersion() const
{
    return getStringValue(QStringLiteral("ProductVersion"));
}

QString KOVVersionInfo::getProductName() const
{
    return getStringValue(QStringLiteral("ProductName"));
}

QString KOVVersionInfo::getCompanyName() const
{
    return getStringValue(QStringLiteral("CompanyName"));
}

bool KOVVersionInfo::isInternalRelease() const
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(getProductVersion());
    if (!match.hasMatch())
        return true;
    bool ok = false;
    const ushort third = match.captured(3).toUShort(&ok);
    // A third number beyond 16 bits cannot be a release number.
    return !ok || (third & 1u) != 0;
}
