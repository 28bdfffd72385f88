# Test programs run under Wine through CMake's cross-compiling emulator. The wrapper holds the
# prefix of this build tree, made once and shared by all tests, a quiet Wine, ALSA's null output
# so that DirectSound finds a device without touching the user's configuration, and the caches
# and settings that programs would keep in the user's home in the tree's "home" folder.
find_program(WINE_EXECUTABLE wine REQUIRED)
set(MARIVELO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(MARIVELO_ALSA_CONFIG ${CMAKE_SOURCE_DIR}/tests/alsa-null.conf)
set(MARIVELO_HOME_DIR ${CMAKE_BINARY_DIR}/home)
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
