# The start that demo.sh and test.sh share; they source it, it does not run on its own:
#     source "$(dirname "${BASH_SOURCE[0]}")/build-preamble.sh" PURPOSE...
# Goes to the project's root, installs the packages of the install-deps.sh purposes given, and
# sets build_dir (VELMORA_BUILD_DIR, default build) and jobs (VELMORA_JOBS, default every core).

cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh "$@"

build_dir="${VELMORA_BUILD_DIR:-build}"
jobs="${VELMORA_JOBS:-$(nproc)}"

# Configures build_dir: configure_build [NEW_FOLDER_OPTION...] [-- OPTION...]. The options before
# "--" apply only to a new build folder (an existing one keeps the generator and the options it
# was made with); those after it apply every time.
configure_build()
{
    local first=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        first+=("$1")
        shift
    done
    [ $# -eq 0 ] || shift
    [ ! -f "$build_dir/CMakeCache.txt" ] || first=()
    cmake -S . -B "$build_dir" "${first[@]}" "$@"
}
