#!/usr/bin/env bash
# Installs the built plug-ins as a user would, into temporary folders, and checks that Debian's
# LV2 tools find the plug-in there and that the VST3 bundle and the program are in place:
#   1. a system prefix (cmake --install --prefix P): P/lib/lv2, P/lib/vst3, P/bin;
#   2. the home directory as the prefix: ~/.lv2, ~/.vst3, ~/.local/bin;
#   3. the Debian package (cpack -G DEB), unpacked: /usr/lib/lv2, /usr/lib/vst3, /usr/bin.
# usage: check-install.sh BUILD_DIR LV2_URI
set -euo pipefail

build="$1"
uri="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail()
{
    echo "check-install: $*" >&2
    exit 1
}

# The plug-in as hosts find it under a root whose LV2, VST3 and program folders are given.
check_tree()
{
    local what="$1" lv2="$2" vst3="$3" program="$4"
    local listed
    listed="$(LV2_PATH="$lv2" lv2ls)"
    grep -qx "$uri" <<< "$listed" || fail "$what: lv2ls does not list $uri in $lv2"
    [ -f "$lv2/Velmora.lv2/manifest.ttl" ] || fail "$what: no LV2 manifest in $lv2/Velmora.lv2"
    [ -n "$(find "$vst3/Velmora.vst3/Contents" -name 'Velmora.so' -type f 2>/dev/null)" ] \
        || fail "$what: no VST3 bundle in $vst3"
    [ -x "$program" ] || fail "$what: no program at $program"
    echo "check-install: $what: lv2ls lists $uri; VST3 bundle and program in place"
}

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || fail "install into $prefix failed"
check_tree "system prefix" "$prefix/lib/lv2" "$prefix/lib/vst3" "$prefix/bin/velmora"

home="$work/home"
mkdir -p "$home"
HOME="$home" cmake --install "$build" --prefix "$home" > "$work/user.log" || fail "install into $home failed"
check_tree "home prefix" "$home/.lv2" "$home/.vst3" "$home/.local/bin/velmora"

cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake" > "$work/cpack.log" 2>&1 \
    || fail "cpack failed: $(grep -i -m 3 'error' "$work/cpack.log")"
package="$(ls "$work"/package/*.deb 2>/dev/null | head -n 1)"
[ -n "$package" ] || fail "cpack made no .deb"
info="$(dpkg-deb --info "$package")"
grep -q "Package: velmora" <<< "$info" || fail "$package is not the velmora package"
root="$work/root"
dpkg-deb -x "$package" "$root"
check_tree "Debian package" "$root/usr/lib/lv2" "$root/usr/lib/vst3" "$root/usr/bin/velmora"
