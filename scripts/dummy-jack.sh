# Sourced by the host checks: starts a JACK server on the dummy backend for this script alone.
#
#   start_dummy_jack NAME RATE PERIOD LOG
#
# Exports JACK_DEFAULT_SERVER=NAME, appends the server's pid to the caller's `pids` array (for its
# clean-up trap) and calls the caller's `fail` when the server does not come up.

dummy_jack_once()
{
    jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r "$1" -p "$2" > "$3" 2>&1 &
    pids+=($!)
    jack_wait --wait --timeout 10 > /dev/null
}

# True once no JACK server is left: the one that has just failed may still be on its way out.
dummy_jack_none_left()
{
    local _
    for _ in $(seq 50); do
        pgrep -x jackd > /dev/null || return 0
        sleep 0.1
    done
    return 1
}

start_dummy_jack()
{
    local name="$1" rate="$2" period="$3" log="$4"
    export JACK_DEFAULT_SERVER="$name"
    # JACK's registry holds 8 servers and frees only a dead server's entry of the same name, so
    # servers killed outright under other names fill it up. With no server alive every entry is
    # stale: drop the registry and this user's segments, as jackd's --replace-registry would (it is
    # broken in 1.9.21).
    if ! dummy_jack_once "$rate" "$period" "$log"; then
        grep -q "Too many servers" "$log" && dummy_jack_none_left \
            && rm -f /dev/shm/jack-shm-registry /dev/shm/jack-"$(id -u)"-* \
            && dummy_jack_once "$rate" "$period" "$log" \
            || fail "the JACK server did not start: $(cat "$log")"
    fi
}
