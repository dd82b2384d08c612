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

start_dummy_jack()
{
    local name="$1" rate="$2" period="$3" log="$4"
    export JACK_DEFAULT_SERVER="$name"
    # JACK's registry holds 8 servers and frees only a dead server's entry of the same name, so
    # servers killed outright under other names fill it up, as do killed servers left as zombies.
    # Free the entries whose server has gone (live servers keep theirs) and try once more.
    if ! dummy_jack_once "$rate" "$period" "$log"; then
        grep -q "Too many servers" "$log" \
            && /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/jack-registry.py" > /dev/null \
            && dummy_jack_once "$rate" "$period" "$log" \
            || fail "the JACK server did not start: $(cat "$log")"
    fi
}
