#!/usr/bin/env bash
# Runs a README command on a machine with nothing installed: a minimal Debian 12 made with
# debootstrap, this checkout's commit cloned into it, the command run there as root. A missing
# install step fails here although the development machines happen to have the package.
#
#     scripts/ci-fresh-debian.sh          # the demo command, to out/demo.wav
#     scripts/ci-fresh-debian.sh test     # the test command
#
# Needs root (debootstrap, chroot, mounts). The Debian mirror is the one this machine's apt is
# configured with. The base system is kept as a tarball under /var/cache/velmora-ci (or
# VELMORA_FRESH_CACHE), keyed by suite, architecture, variant and mirror, and made again when it
# is older than a week, so its packages stay close to the mirror's; everything the command
# installs comes from the mirror on every run. The mounts live in a private mount namespace and
# are unmounted on exit; the system is deleted afterwards (VELMORA_FRESH_KEEP=1 keeps it).
# Prints the time and the download of each phase.
set -euo pipefail

suite=bookworm      # Debian 12
variant=minbase     # essential packages and apt, nothing else
cacheMaxAgeDays=7
cache="${VELMORA_FRESH_CACHE:-/var/cache/velmora-ci}"
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

fail()
{
    echo "ci-fresh-debian: $*" >&2
    exit 1
}

# --- inside the private mount namespace: mount, run, unmount --------------------------------
if [ "${1:-}" = "--inside" ]; then
    system="$2"
    command="$3"
    mounted=()
    unmount_all()
    {
        local i
        for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
            umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
        done
    }
    trap unmount_all EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    mount_at()
    {
        local target="$1"
        shift
        mount "$@" "$target"
        mounted+=("$target")
    }

    mount_at "$system/proc" -t proc proc
    mount_at "$system/sys" -t sysfs -o ro,nosuid,nodev,noexec sysfs
    mount_at "$system/dev" --bind /dev
    mount --make-private "$system/dev"
    mount_at "$system/dev/pts" -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts
    mount_at "$system/dev/ptmx" --bind "$system/dev/pts/ptmx"
    mount_at "$system/dev/shm" -t tmpfs -o mode=1777,nosuid,nodev tmpfs

    case "$command" in
        demo) run="bash scripts/demo.sh" ;;
        test) run="bash scripts/test.sh" ;;
    esac
    # A root login's environment, nothing of the caller's.
    chroot "$system" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c "cd /root/velmora && $run"
    exit $?
fi

# --- outside: the base system, the clone, the report -----------------------------------------
command="${1:-demo}"
case "$command" in
    demo | test) ;;
    *) echo "usage: ci-fresh-debian.sh [demo|test]" >&2; exit 2 ;;
esac
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and mounts)"

bash "$root_dir/scripts/install-deps.sh" ci

# The first enabled "deb" source of this machine that serves the given suite; both the one-line
# format and the deb822 format.
source_for()
{
    local wanted="$1" file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        # deb [ options ] URI SUITE COMPONENT...
        awk -v s="$wanted" '$1 == "deb" { n = 2; if ($n ~ /^\[/) { while ($n !~ /\]$/) n++; n++ }
                                         if ($(n + 1) == s) { print $n; exit } }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v s="$wanted" -v RS= -F'\n' '
            {
                types = ""; uris = ""; suites = ""; enabled = "yes"
                for (f = 1; f <= NF; f++) {
                    if ($f ~ /^#/) continue
                    split ($f, kv, ":"); key = tolower (kv[1]); value = substr ($f, length (kv[1]) + 2)
                    gsub (/^[ \t]+|[ \t]+$/, "", value)
                    if (key == "types") types = value; else if (key == "uris") uris = value
                    else if (key == "suites") suites = value; else if (key == "enabled") enabled = tolower (value)
                }
                if (enabled == "no" || (" " types " ") !~ / deb /) next
                if ((" " suites " ") ~ (" " s " ")) { split (uris, u, /[ \t]+/); print u[1]; exit }
            }' "$file"
    done | head -n 1
}

mirror="$(source_for "$suite")"
[ -n "$mirror" ] || fail "this machine's apt has no source for $suite; cannot tell which mirror to use"
updates="$(source_for "$suite-updates")"
security="$(source_for "$suite-security")"
arch="$(dpkg --print-architecture)"
include=()
case "$mirror" in https:*) include=(--include=ca-certificates) ;; esac

key="$(printf '%s\n' "$suite" "$arch" "$variant" "$mirror" "${include[@]}" | sha256sum | cut -c1-16)"
tarball="$cache/debian-$suite-$arch-$variant-$key.tar.gz"

mkdir -p "$cache"
work="$(mktemp -d /var/tmp/velmora-fresh.XXXXXX)"
system="$work/system"
cleanup()
{
    # The mounts belonged to the namespace, which has ended; never delete through a mount.
    if grep -q " $work" /proc/self/mounts; then
        echo "ci-fresh-debian: $work is still mounted; left in place" >&2
        return
    fi
    if [ "${VELMORA_FRESH_KEEP:-0}" = 1 ]; then
        echo "ci-fresh-debian: the system is kept in $system" >&2
    else
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$system"

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.0f", b - a }'; }
megabytes() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1000000 }'; }
# Bytes and count of the packages apt or debootstrap fetched into the system.
fetched()
{
    find "$system/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -printf '%s\n' 2>/dev/null \
        | awk '{ n++; b += $1 } END { printf "%d %d\n", b, n }'
}
installedBytes() { du -sxb "$system" | cut -f1; }

start="$(seconds)"
if [ -f "$tarball" ] && [ -z "$(find "$tarball" -mtime +"$cacheMaxAgeDays")" ]; then
    tar -C "$system" --numeric-owner -xpzf "$tarball"
    echo "ci-fresh-debian: base system from the cache $tarball in $(elapsed "$start") s"
else
    debootstrap --variant="$variant" --arch="$arch" "${include[@]}" "$suite" "$system" "$mirror" \
        > "$work/debootstrap.log" 2>&1 || fail "debootstrap failed: $(tail -n 5 "$work/debootstrap.log")"
    read -r bytes count < <(fetched)
    echo "ci-fresh-debian: base system made by debootstrap in $(elapsed "$start") s," \
         "$(megabytes "$bytes") MB downloaded ($count packages)"
    rm -f "$system"/var/cache/apt/archives/*.deb
    rm -f "$cache"/debian-"$suite"-"$arch"-"$variant"-*.tar.gz
    # Another run may be reading the old tarball or writing its own: each writes a file of its
    # own and moves it into place.
    partial="$(mktemp "$cache/.partial.XXXXXX")"
    tar -C "$system" --numeric-owner -cpzf "$partial" . && chmod 0644 "$partial" && mv "$partial" "$tarball" \
        || rm -f "$partial"
fi

{
    echo "deb $mirror $suite main"
    [ -z "$updates" ] || echo "deb $updates $suite-updates main"
    [ -z "$security" ] || echo "deb $security $suite-security main"
} > "$system/etc/apt/sources.list"
cp -L /etc/resolv.conf "$system/etc/resolv.conf" 2>/dev/null || true

# Exactly the commit that is checked out, as a new user's clone has it.
git clone --quiet --no-hardlinks "$root_dir" "$system/root/velmora"
git -C "$system/root/velmora" checkout --quiet --detach "$(git -C "$root_dir" rev-parse HEAD)"

baseBytes="$(installedBytes)"
start="$(seconds)"
status=0
# The command's own output goes to a log, shown when it fails.
log="$work/$command.log"
echo "ci-fresh-debian: running the $command command as root in $system (output in $log)"
unshare --mount --propagation private -- bash "${BASH_SOURCE[0]}" --inside "$system" "$command" > "$log" 2>&1 \
    || status=$?
took="$(elapsed "$start")"
read -r bytes count < <(fetched)
grown="$(( $(installedBytes) - baseBytes ))"
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    fail "the $command command failed on a fresh $suite (exit $status, after $took s)"
fi
[ "$command" != demo ] || sed -n '/^Rendered/,$p' "$log"

if [ "$command" = demo ]; then
    wav="$system/root/velmora/out/demo.wav"
    [ -s "$wav" ] || fail "the demo command left no out/demo.wav"
    [ "$(head -c 4 "$wav")" = RIFF ] && [ "$(head -c 12 "$wav" | tail -c 4)" = WAVE ] \
        || fail "out/demo.wav is not a WAV file"
fi

checkout="$system/root/velmora"
buildBytes="$(du -sb "$checkout/build" 2>/dev/null | cut -f1)"
echo "ci-fresh-debian: the $command command passed on a fresh $suite ($arch, $(nproc) cores) in $took s;" \
     "apt downloaded $(megabytes "$bytes") MB ($count packages); the system grew by $(megabytes "$grown") MB," \
     "of which build/ holds $(megabytes "${buildBytes:-0}") MB"
