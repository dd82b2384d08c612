#!/usr/bin/python3
"""Frees the entries of JACK's server registry whose server has gone.

    jack-registry.py [REGISTRY]     (default /dev/shm/jack-shm-registry)

The registry holds 8 servers. jackd frees an entry only for a server of the same name whose pid
no longer answers kill(pid, 0), so servers killed outright under other names fill it, and so does
a killed server left as a zombie (a container whose first process reaps no orphans), or whose pid
another process has taken since. An entry stays only while its pid is a live jackd.
Prints how many entries it freed.
"""
import os
import struct
import sys

MAGIC = 0x4A41434B          # "JACK" as jackd writes it, little-endian
HEADER_FIELDS = 6           # magic, protocol, type, size, header length, entry length (uint32 each)
MAX_SERVERS = 8
SERVER_ENTRY_BYTES = 264    # pid_t and a 257-byte name, padded to 4 bytes
SERVER_PROCESS = "jackd"


def live_jack_server(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
            stat = f.read()
    except OSError:
        return False
    # "pid (comm) state ...": comm may itself hold spaces or parentheses.
    comm = stat[stat.find("(") + 1:stat.rfind(")")]
    state = stat[stat.rfind(")") + 2:][:1]
    return comm == SERVER_PROCESS and state not in ("Z", "X")


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/dev/shm/jack-shm-registry"
    try:
        f = open(path, "r+b")
    except FileNotFoundError:
        print(0)
        return 0
    with f:
        header = f.read(4 * HEADER_FIELDS)
        if len(header) < 4 * HEADER_FIELDS or struct.unpack_from("<I", header)[0] != MAGIC:
            sys.exit(f"{path}: not a JACK registry")
        freed = 0
        for i in range(MAX_SERVERS):
            offset = len(header) + i * SERVER_ENTRY_BYTES
            f.seek(offset)
            (pid,) = struct.unpack("<i", f.read(4))
            if pid != 0 and not live_jack_server(pid):
                f.seek(offset)
                f.write(bytes(SERVER_ENTRY_BYTES))
                freed += 1
    print(freed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
