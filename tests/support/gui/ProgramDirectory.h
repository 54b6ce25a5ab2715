#pragma once

#include <QString>
#include <QTemporaryDir>

// A working directory for tests that run the whole program: the compiled-in resources
// registered, the current directory a new temporary one holding the chip's register_map.xml.
class ProgramDirectory
{
public:
    ProgramDirectory();
    // True when the directory exists and the description was copied into it.
    bool isReady() const { return ready; }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    bool ready = false;
};
