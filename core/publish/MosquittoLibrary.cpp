#include "publish/MosquittoLibrary.h"

#include <QLibrary>
#include <QStringList>

namespace {
struct Opened
{
    MosquittoLibrary functions;
    QString error;
};

template <typename Function>
void resolve(QLibrary &library, const char *name, Function &function, QStringList &missing)
{
    function = reinterpret_cast<Function>(library.resolve(name));
    if (!function)
        missing << QString::fromLatin1(name);
}

Opened openLibrary()
{
    Opened opened;
    // libmosquitto.so.1, the soname of its releases 1 and 2 alike; libmosquitto.dll as MinGW names
    // it. Never unloaded.
    QLibrary library(QStringLiteral("libmosquitto"), 1);
    if (!library.load()) {
        opened.error = QStringLiteral("libmosquitto cannot be loaded: %1").arg(library.errorString());
        return opened;
    }
    MosquittoLibrary &f = opened.functions;
    QStringList missing;
    decltype(&mosquitto_lib_init) libInit = nullptr;
    resolve(library, "mosquitto_lib_init", libInit, missing);
    resolve(library, "mosquitto_strerror", f.strerror, missing);
    resolve(library, "mosquitto_connack_string", f.connackString, missing);
    resolve(library, "mosquitto_new", f.create, missing);
    resolve(library, "mosquitto_destroy", f.destroy, missing);
    resolve(library, "mosquitto_int_option", f.intOption, missing);
    resolve(library, "mosquitto_connect_callback_set", f.connectCallbackSet, missing);
    resolve(library, "mosquitto_publish_callback_set", f.publishCallbackSet, missing);
    resolve(library, "mosquitto_log_callback_set", f.logCallbackSet, missing);
    resolve(library, "mosquitto_will_set", f.willSet, missing);
    resolve(library, "mosquitto_username_pw_set", f.usernamePwSet, missing);
    resolve(library, "mosquitto_tls_set", f.tlsSet, missing);
    resolve(library, "mosquitto_tls_opts_set", f.tlsOptsSet, missing);
    resolve(library, "mosquitto_connect", f.connect, missing);
    resolve(library, "mosquitto_socket", f.socket, missing);
    resolve(library, "mosquitto_want_write", f.wantWrite, missing);
    resolve(library, "mosquitto_loop_read", f.loopRead, missing);
    resolve(library, "mosquitto_loop_write", f.loopWrite, missing);
    resolve(library, "mosquitto_loop_misc", f.loopMisc, missing);
    resolve(library, "mosquitto_publish", f.publish, missing);
    resolve(library, "mosquitto_disconnect", f.disconnect, missing);
    if (!missing.isEmpty()) {
        opened.error = QStringLiteral("%1 lacks %2").arg(library.fileName(), missing.join(QStringLiteral(", ")));
        return opened;
    }
    const int rc = libInit();
    if (rc != MOSQ_ERR_SUCCESS)
        opened.error = QStringLiteral("libmosquitto cannot be initialised: %1").arg(QString::fromUtf8(f.strerror(rc)));
    return opened;
}
} // namespace

const MosquittoLibrary *MosquittoLibrary::load(QString &error)
{
    static const Opened opened = openLibrary();
    if (!opened.error.isEmpty()) {
        error = opened.error;
        return nullptr;
    }
    return &opened.functions;
}
