#include "boardservice/ServiceTokens.h"

#include "base/KOVRegularFile.h"
#include "service/ServiceProtocol.h"

#include <QCryptographicHash>
#include <QList>

namespace {

QByteArray digest(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

} // namespace

bool ServiceTokens::load(const QString &path, QString &error, int &code)
{
    QByteArray contents;
    KOVRegularFile::Refusal refusal = KOVRegularFile::Refusal::None;
    if (!KOVRegularFile::readPrivateFile(path, contents, error, &refusal)) {
        error = QStringLiteral("token file ") + error;
        code = refusal == KOVRegularFile::Refusal::OpenToOthers || refusal == KOVRegularFile::Refusal::OtherOwner
                   ? ServiceProtocol::Denied
                   : ServiceProtocol::File;
        return false;
    }
    QVector<Entry> read;
    const QList<QByteArray> lines = contents.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> words = line.simplified().split(' ');
        const Role role = words.first() == "read" ? Role::Read : words.first() == "write" ? Role::Write : Role::None;
        if (words.size() != 2 || role == Role::None) {
            error = QStringLiteral("token file %1, line %2: not \"read TOKEN\" or \"write TOKEN\"").arg(path).arg(i + 1);
            code = ServiceProtocol::Verify;
            return false;
        }
        read.append({digest(words.at(1)), role});
    }
    if (read.isEmpty()) {
        error = QStringLiteral("token file %1 holds no token: no remote client could authenticate").arg(path);
        code = ServiceProtocol::Verify;
        return false;
    }
    entries = read;
    return true;
}

ServiceTokens::Role ServiceTokens::roleOf(const QString &token) const
{
    const QByteArray given = digest(token.toUtf8());
    Role found = Role::None;
    for (const Entry &entry : entries) {
        unsigned char difference = 0;
        for (int i = 0; i < given.size(); ++i)
            difference |= uchar(given.at(i) ^ entry.digest.at(i));
        if (difference == 0 && !token.isEmpty())
            found = entry.role;
    }
    return found;
}

QString ServiceTokens::roleName(Role role)
{
    return role == Role::Write ? QStringLiteral("write") : role == Role::Read ? QStringLiteral("read") : QString();
}
