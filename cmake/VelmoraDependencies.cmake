# Everything comes from the system (scripts/install-deps.sh installs it); nothing is vendored.
# JUCE's plug-in wrappers get the project's fixes on the way (cmake/juce-patches/).
include(VelmoraJuce)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)

# Debian's JUCE strips its bundled codecs and image libraries, so the system ones are linked.
pkg_check_modules(VELMORA_CODECS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
add_library(velmora_system_codecs INTERFACE)
target_link_libraries(velmora_system_codecs INTERFACE PkgConfig::VELMORA_CODECS)
