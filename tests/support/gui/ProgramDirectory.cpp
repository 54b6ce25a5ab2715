#include "support/gui/ProgramDirectory.h"

#include <QDir>
#include <QFile>

ProgramDirectory::ProgramDirectory()
{
    Q_INIT_RESOURCE(framework);
    Q_INIT_RESOURCE(application);
    ready = dir.isValid() && QDir::setCurrent(dir.path())
            && QFile::copy(YW3108_TEST_DATA "/../../resources/register_map.xml", "register_map.xml");
}
