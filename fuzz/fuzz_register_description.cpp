// The register description loader and every question the register map window asks of it.

#include "fuzz/FuzzSupport.h"
#include "regmap/RegisterDescriptionFile.h"

#include <QFileInfo>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QCoreApplication>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto file = FuzzSupport::writeTemporary(FuzzSupport::bytes(data, size));
    if (!file)
        return 0;
    const QFileInfo info(file->fileName());
    RegisterDescriptionFile description;
    try {
        description.loadRegisterFile(info.absolutePath(), info.fileName());
    } catch (const QString &) {
        return 0;
    }
    description.isValueEditable();
    const int count = description.registerCount();
    for (int row = -1; row <= count; ++row) {
        const RegisterDescription entry = description.registerDescription(row);
        description.controlOf(row);
        description.indexOfAddress(entry.address);
        description.hasAddress(entry.address);
        RegisterDescriptionFile::addressPart(entry.address);
        RegisterDescriptionFile::subAddressPart(entry.address);
    }
    description.buildReadoutList();
    return 0;
}
