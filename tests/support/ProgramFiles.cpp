#include "support/ProgramFiles.h"

#include <QDir>
#include <QFile>

ProgramDirectory::ProgramDirectory()
{
    Q_INIT_RESOURCE(framework);
    Q_INIT_RESOURCE(application);
    ready = dir.isValid() && QDir::setCurrent(dir.path())
        && QFile::copy(YW3108_TEST_DATA "/../../resources/register_map.xml", "register_map.xml");
}

QByteArray imagePattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + 3) & 0xFF);
    return data;
}
