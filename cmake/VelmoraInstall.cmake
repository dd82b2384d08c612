# Installation into the folders Linux hosts search, and a Debian package of the same files.
#
#     cmake --install build --prefix ~       # ~/.vst3, ~/.lv2 and ~/.local/bin/velmora
#     sudo cmake --install build             # /usr/local/lib/vst3, /usr/local/lib/lv2, /usr/local/bin
#     (cd build && cpack -G DEB)             # /usr/lib/vst3, /usr/lib/lv2 and /usr/bin, system-wide
#
# The prefix is only known when installing (--prefix), so the folders are chosen then: the
# user's home directory as the prefix gives the per-user folders, any other prefix the system
# layout beneath it.
if(APPLE OR NOT TARGET Velmora_VST3 OR NOT TARGET Velmora_LV2)
    return()
endif()

install(CODE [[
    get_filename_component(velmora_prefix "${CMAKE_INSTALL_PREFIX}" REALPATH)
    set(velmora_home "$ENV{HOME}")
    if(velmora_home)
        get_filename_component(velmora_home "${velmora_home}" REALPATH)
    endif()
    if(velmora_home AND velmora_prefix STREQUAL velmora_home)
        set(VELMORA_VST3_FOLDER ".vst3")
        set(VELMORA_LV2_FOLDER ".lv2")
        set(VELMORA_PROGRAM_FOLDER ".local/bin")
    else()
        set(VELMORA_VST3_FOLDER "lib/vst3")
        set(VELMORA_LV2_FOLDER "lib/lv2")
        set(VELMORA_PROGRAM_FOLDER "bin")
    endif()
]])

# The bundles as the build made them; the folder names (Velmora.vst3, Velmora.lv2) stay.
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:Velmora_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "\${VELMORA_VST3_FOLDER}" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "$<TARGET_FILE_DIR:Velmora_LV2>"
        DESTINATION "\${VELMORA_LV2_FOLDER}" USE_SOURCE_PERMISSIONS)
if(TARGET Velmora_Standalone)
    install(PROGRAMS "$<TARGET_FILE:Velmora_Standalone>"
            DESTINATION "\${VELMORA_PROGRAM_FOLDER}" RENAME velmora)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "${VELMORA_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "${VELMORA_COMPANY_NAME} <${VELMORA_COMPANY_EMAIL}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VELMORA_COMPANY_WEBSITE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tube levelling amplifier audio effect (VST3, LV2, standalone)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_STRIP_FILES ON)
# The libraries the plug-in links (libc, libstdc++, FreeType, ALSA, ...) become the package's
# dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
