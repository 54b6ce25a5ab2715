#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>
#include <memory>

// What every fuzz target shares: one Qt application object for the process, and the fuzzer's
// input as a file for the loaders that only take a file name.
namespace FuzzSupport {

// Creates the process's application object once (a QApplication on the offscreen platform when
// widgets are needed). It is never destroyed: the offscreen platform leaves its screen behind on
// teardown, which the leak check would report at exit. Argument storage must outlive it.
template <typename Application>
void initApplication()
{
    static int argc = 1;
    static char name[] = "yw3108-fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Loaders report bad input on the debug output; millions of such lines only slow the run.
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false");
    static const Application *application = new Application(argc, argv);
    Q_UNUSED(application)
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), int(size));
}

// The input written to a new temporary file, closed so the loader opens it itself; null if it
// could not be written.
inline std::unique_ptr<QTemporaryFile> writeTemporary(const QByteArray &content)
{
    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open() || file->write(content) != content.size() || !file->flush())
        return nullptr;
    file->close();
    return file;
}

} // namespace FuzzSupport
