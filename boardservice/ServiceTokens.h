#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The tokens remote clients authenticate with, read from a file that this user alone may read:
// one "ROLE TOKEN" line each, ROLE read or write; blank lines and lines starting with "#" aside.
// Only the tokens' SHA-256 digests are kept, and a token is compared with every one of them in
// the same time, so neither the time taken nor the memory tells anything about the tokens.
class ServiceTokens
{
public:
    enum class Role { None, Read, Write };

    // false with error set and code the exit code for it (66 unreadable, 77 open to others,
    // 65 a line that is no "ROLE TOKEN", or no token at all).
    bool load(const QString &path, QString &error, int &code);
    // The role of token; None for a token not in the file.
    Role roleOf(const QString &token) const;

    static QString roleName(Role role);

private:
    struct Entry
    {
        QByteArray digest;
        Role role = Role::None;
    };
    QVector<Entry> entries;
};
