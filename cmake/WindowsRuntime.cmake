# What the Windows programs load at run time, from the toolchain entry (there is no windeployqt
# for a cross build): the DLLs of Qt, Qwt, hidapi, libmosquitto with OpenSSL's, the MinGW runtime,
# and Qt's plugins. They
# are installed beside the programs, where Windows looks for DLLs first and Qt for its plugins,
# and copied beside the build's own executables, so that the build folder runs under Wine as it is.
# Only what a program, Qwt or a plugin imports: Qwt's .pc file names Qt5PrintSupport and
# Qt5Concurrent, which this Qwt's DLL does not load.
# Qt5Network: the tool and the service speak over the service's named pipe. libmosquitto is
# opened by the MQTT publisher when it starts, and it imports libssl and libcrypto.
set(yw3108_runtime_dlls Qt5Core Qt5Gui Qt5Widgets Qt5Xml Qt5Svg Qt5OpenGL Qt5Network
    qwt-qt5 libhidapi libmosquitto libssl-3-x64 libcrypto-3-x64 libgcc_s_seh-1 libstdc++-6 libwinpthread-1)
# The tests also load this.
set(yw3108_test_dlls Qt5Test)
# Windows' own platform and offscreen (headless runs), pictures, SVG icons, the native style.
set(yw3108_runtime_plugins platforms/qwindows platforms/qoffscreen imageformats/qgif imageformats/qico
    imageformats/qjpeg imageformats/qsvg iconengines/qsvgicon styles/qwindowsvistastyle)

set(yw3108_runtime_files)
foreach(dll ${yw3108_runtime_dlls})
  list(APPEND yw3108_runtime_files ${YW3108_WINDOWS_TOOLCHAIN}/bin/${dll}.dll)
endforeach()
foreach(plugin ${yw3108_runtime_plugins})
  get_filename_component(folder ${plugin} DIRECTORY)
  install(FILES ${YW3108_WINDOWS_TOOLCHAIN}/plugins/${plugin}.dll DESTINATION ${folder})
endforeach()
install(FILES ${yw3108_runtime_files} DESTINATION .)

# Copies the runtime (the test DLLs with it) beside the executables of each folder given.
function(yw3108_copy_runtime)
  set(commands)
  foreach(folder ${ARGN})
    set(dlls)
    foreach(dll ${yw3108_runtime_dlls} ${yw3108_test_dlls})
      list(APPEND dlls ${YW3108_WINDOWS_TOOLCHAIN}/bin/${dll}.dll)
    endforeach()
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dlls} ${folder})
    foreach(plugin ${yw3108_runtime_plugins})
      get_filename_component(sub ${plugin} DIRECTORY)
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/${sub}
                           COMMAND ${CMAKE_COMMAND} -E copy_if_different
                                   ${YW3108_WINDOWS_TOOLCHAIN}/plugins/${plugin}.dll ${folder}/${sub})
    endforeach()
  endforeach()
  add_custom_target(yw3108-windows-runtime ALL ${commands} VERBATIM)
endfunction()
