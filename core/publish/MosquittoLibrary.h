#pragma once

#include <QString>

#include <mosquitto.h>

// libmosquitto, opened when a publisher first starts rather than linked: a program that publishes
// nothing (every command of the tool but a watch with --mqtt, the window until MQTT is switched
// on) never loads it, nor libssl and libcrypto with it. Its functions are those the publisher
// calls, named as libmosquitto's without the "mosquitto_" prefix.
struct MosquittoLibrary
{
    // The library opened with every function found and initialised, once for the process; null,
    // with the reason, when it cannot be opened or lacks a function.
    static const MosquittoLibrary *load(QString &error);

    decltype(&mosquitto_strerror) strerror = nullptr;
    decltype(&mosquitto_connack_string) connackString = nullptr;
    decltype(&mosquitto_new) create = nullptr;
    decltype(&mosquitto_destroy) destroy = nullptr;
    decltype(&mosquitto_int_option) intOption = nullptr;
    decltype(&mosquitto_connect_callback_set) connectCallbackSet = nullptr;
    decltype(&mosquitto_publish_callback_set) publishCallbackSet = nullptr;
    decltype(&mosquitto_log_callback_set) logCallbackSet = nullptr;
    decltype(&mosquitto_will_set) willSet = nullptr;
    decltype(&mosquitto_username_pw_set) usernamePwSet = nullptr;
    decltype(&mosquitto_tls_set) tlsSet = nullptr;
    decltype(&mosquitto_tls_opts_set) tlsOptsSet = nullptr;
    decltype(&mosquitto_connect) connect = nullptr;
    decltype(&mosquitto_socket) socket = nullptr;
    decltype(&mosquitto_want_write) wantWrite = nullptr;
    decltype(&mosquitto_loop_read) loopRead = nullptr;
    decltype(&mosquitto_loop_write) loopWrite = nullptr;
    decltype(&mosquitto_loop_misc) loopMisc = nullptr;
    decltype(&mosquitto_publish) publish = nullptr;
    decltype(&mosquitto_disconnect) disconnect = nullptr;
};
