# How the build for 64-bit Windows differs from the Linux one, in one place
# (the platform layer's Windows files, src/platform, aside). Included by the
# top CMakeLists.txt when packaging/windows/toolchain.cmake is the toolchain:
#   DOTART_WINDOWS_PREFIX  the decoders that packaging/windows/libraries.sh built
#   DOTART_WINDOWS_QT      Qt as packaging/windows/qt.sh built it (empty: no window)
# `bash dev.sh windows` passes both. What the download carries is
# packaging/windows/CMakeLists.txt.

# The window and the tests that need Qt are built where Qt is given.
if(DOTART_WINDOWS_QT)
  set(app_default ON)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DOTART_WINDOWS_QT})
  # moc, rcc and uic run here: the Linux Qt's, of the same version.
  set(QT_HOST_PATH /usr CACHE PATH "Qt for the build machine, whose tools run")
else()
  set(app_default OFF)
endif()

# A header-only library: the copy libraries.sh took of the build machine's
# serves any target (its CMake package would bring the build machine's
# whole include folder with it).
find_path(nlohmann_json_include nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${nlohmann_json_include})

# The C and C++ runtimes and the threads linked in, so that dotart-cli.exe,
# libdotart.dll and the programs built against it need no MinGW DLL. What
# links Qt takes the runtime DLLs that Qt's own DLLs use, so that one
# process holds one C++ runtime: such a target sets DOTART_SHARED_RUNTIME.
add_link_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:DOTART_SHARED_RUNTIME>>>:-static>")

# A Windows download keeps the programs and their DLLs at its top, and the
# build keeps them in one folder too, bin/, beside the DLLs they open, so
# that the tests find everything as a user's copy does.
set(CMAKE_INSTALL_BINDIR .)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# The decoders opened when first needed, by the names their DLLs have.
set(DOTART_WINDOWS_DECODER_DLLS libwebp.dll libwebpdemux.dll libtiff.dll libheif.dll)
