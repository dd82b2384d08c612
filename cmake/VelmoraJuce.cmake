# JUCE from the system (Debian's juce-modules-source 7.0.5), with the fixes in cmake/juce-patches/
# applied to a copy of the modules they touch (see the README there). The copy lives in the build
# folder: the patched modules as files, every other module as a link to the system's, so all
# modules keep one include root. The configuration fails if a patch no longer applies.
set(VELMORA_JUCE_VERSION 7.0.5)
set(VELMORA_JUCE_PATCH_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-patches")
# In the order they are applied; each names the module folders it changes.
set(VELMORA_JUCE_PATCHES
    "vst3-no-allocation-per-block.patch=juce_audio_processors"
    "vst3-long-blocks.patch=juce_audio_plugin_client"
    "lv2-parameter-values-and-long-blocks.patch=juce_audio_plugin_client"
    "lv2-turtle-version-and-mailbox.patch=juce_audio_plugin_client")

find_path(VELMORA_SYSTEM_JUCE_CMAKE_DIR JUCEConfig.cmake
    PATH_SUFFIXES "lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-${VELMORA_JUCE_VERSION}"
                  "lib/cmake/JUCE-${VELMORA_JUCE_VERSION}"
    DOC "Folder of the system JUCE's CMake package")
if(NOT VELMORA_SYSTEM_JUCE_CMAKE_DIR)
    message(FATAL_ERROR "JUCE ${VELMORA_JUCE_VERSION} not found: scripts/install-deps.sh installs juce-modules-source")
endif()

file(READ "${VELMORA_SYSTEM_JUCE_CMAKE_DIR}/JUCEConfig.cmake" velmora_juce_config)
if(NOT velmora_juce_config MATCHES "set\\(JUCE_MODULES_DIR \"([^\"]+)\"")
    message(FATAL_ERROR "cannot find the modules folder in ${VELMORA_SYSTEM_JUCE_CMAKE_DIR}/JUCEConfig.cmake")
endif()
set(velmora_system_modules "${CMAKE_MATCH_1}")

find_program(VELMORA_PATCH_PROGRAM patch REQUIRED)

# Rebuilt only when a patch or the system's JUCE changes.
set(velmora_juce_root "${CMAKE_BINARY_DIR}/juce")
set(velmora_modules "${velmora_juce_root}/modules")
set(velmora_stamp_text "${velmora_system_modules}\n")
set(velmora_patched_modules)
foreach(entry IN LISTS VELMORA_JUCE_PATCHES)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 patch_name)
    list(GET entry 1 module)
    file(SHA256 "${VELMORA_JUCE_PATCH_DIR}/${patch_name}" patch_hash)
    string(APPEND velmora_stamp_text "${patch_name} ${patch_hash}\n")
    list(APPEND velmora_patched_modules "${module}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELMORA_JUCE_PATCH_DIR}/${patch_name}")
endforeach()
list(REMOVE_DUPLICATES velmora_patched_modules)
foreach(module IN LISTS velmora_patched_modules)
    file(GLOB_RECURSE module_files "${velmora_system_modules}/${module}/*")
    list(SORT module_files)
    string(SHA256 module_hash "${module_files}")
    string(APPEND velmora_stamp_text "${module} ${module_hash}\n")
endforeach()

set(velmora_stamp "${velmora_juce_root}/patched.stamp")
set(velmora_old_stamp_text "")
if(EXISTS "${velmora_stamp}")
    file(READ "${velmora_stamp}" velmora_old_stamp_text)
endif()

if(NOT velmora_old_stamp_text STREQUAL velmora_stamp_text)
    file(REMOVE_RECURSE "${velmora_juce_root}")
    file(MAKE_DIRECTORY "${velmora_modules}")
    file(GLOB system_modules LIST_DIRECTORIES true RELATIVE "${velmora_system_modules}" "${velmora_system_modules}/*")
    foreach(module IN LISTS system_modules)
        if(NOT IS_DIRECTORY "${velmora_system_modules}/${module}")
            continue()
        endif()
        if(module IN_LIST velmora_patched_modules)
            file(COPY "${velmora_system_modules}/${module}" DESTINATION "${velmora_modules}")
        else()
            file(CREATE_LINK "${velmora_system_modules}/${module}" "${velmora_modules}/${module}" SYMBOLIC)
        endif()
    endforeach()

    foreach(entry IN LISTS VELMORA_JUCE_PATCHES)
        string(REPLACE "=" ";" entry "${entry}")
        list(GET entry 0 patch_name)
        execute_process(
            COMMAND "${VELMORA_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
                    -d "${velmora_modules}" -i "${VELMORA_JUCE_PATCH_DIR}/${patch_name}"
            RESULT_VARIABLE patch_result
            OUTPUT_VARIABLE patch_output
            ERROR_VARIABLE patch_output)
        if(NOT patch_result EQUAL 0)
            file(REMOVE_RECURSE "${velmora_juce_root}")
            message(FATAL_ERROR "JUCE patch ${patch_name} does not apply to ${velmora_system_modules} "
                                "(see cmake/juce-patches/README.md):\n${patch_output}")
        endif()
    endforeach()
    file(WRITE "${velmora_stamp}" "${velmora_stamp_text}")
endif()

# The system's package configuration, pointed at the patched modules.
set(velmora_juce_cmake "${velmora_juce_root}/cmake")
string(REPLACE "\"${velmora_system_modules}" "\"${velmora_modules}" velmora_juce_config "${velmora_juce_config}")
string(REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${VELMORA_SYSTEM_JUCE_CMAKE_DIR}" velmora_juce_config "${velmora_juce_config}")
file(CONFIGURE OUTPUT "${velmora_juce_cmake}/JUCEConfig.cmake" CONTENT "${velmora_juce_config}" @ONLY)
configure_file("${VELMORA_SYSTEM_JUCE_CMAKE_DIR}/JUCEConfigVersion.cmake" "${velmora_juce_cmake}/JUCEConfigVersion.cmake" COPYONLY)

# A build folder configured before holds the system's package in JUCE_DIR, which find_package
# would prefer.
set(JUCE_DIR "${velmora_juce_cmake}" CACHE PATH "JUCE's package configuration, with the patched modules" FORCE)
find_package(JUCE ${VELMORA_JUCE_VERSION} EXACT CONFIG REQUIRED PATHS "${velmora_juce_cmake}" NO_DEFAULT_PATH)
