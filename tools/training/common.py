"""What every training script shares: one-line failures, time-stamped logging and atomic writes."""

import os
import sys
import time

PROGRAM = os.path.splitext(os.path.basename(sys.argv[0] or "training"))[0]


def fail(message):
    """Ends the program with one line on stderr, naming the script, and a non-zero exit."""
    print("%s: %s" % (PROGRAM, message), file=sys.stderr, flush=True)
    sys.exit(1)


def read_json(path, hint):
    """The JSON document at path, or a one-line failure that says what to run (hint) when it is missing."""
    import json

    try:
        with open(path) as f:
            return json.load(f)
    except FileNotFoundError:
        fail("missing %s (%s)" % (path, hint))
    except (OSError, ValueError) as error:
        fail("cannot read %s: %s" % (path, error))


def log(message):
    print(time.strftime("%H:%M:%S ") + message, flush=True)


def atomic_write(path, data, binary=False):
    """Writes the whole file or nothing: a reader never sees half of it, and a crash leaves the old one."""
    tmp = path + ".tmp"
    with open(tmp, "wb" if binary else "w") as f:
        f.write(data)
    os.replace(tmp, path)


def single_thread():
    """One thread per process: several trainers share the machine, each on one core."""
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ.setdefault(name, "1")
