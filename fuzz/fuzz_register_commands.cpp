// The register commands panel's Load on an arbitrary register command file. The file dialog
// answers with the input's file and every message box is dismissed, as a user would.

#include "framework/KOVPrompts.h"
#include "fuzz/FuzzSupport.h"
#include "regmap/RegisterSettings.h"

#include <QApplication>
#include <QMetaObject>

namespace {
QString loadedFile;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::initApplication<QApplication>();
    KOVPrompts::Script script;
    script.file = [](const KOVPrompts::FileRequest &) { return loadedFile; };
    script.message = [](const KOVPrompts::Message &) { return QMessageBox::Ok; };
    KOVPrompts::setScript(script);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto file = FuzzSupport::writeTemporary(FuzzSupport::bytes(data, size));
    if (!file)
        return 0;
    loadedFile = file->fileName();
    // The panel is not shown, and loading needs no register map.
    RegisterSettings panel(nullptr);
    QMetaObject::invokeMethod(&panel, "loadBtnReleased", Qt::DirectConnection);
    return 0;
}
