#!/usr/bin/python3
"""Renders the training targets: runs the reference unit over the material of every rate class at
both recovery positions, writing WORK/material/R/{train,val}_{single,double}.wav.

  render_targets.py --reference PATH/velmora-reference     the real teacher
  render_targets.py --standin                              a memoryless stand-in (tanh), only to
                                                           test the training pipeline end to end
"""

import argparse
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import warnings

import numpy as np
import scipy.io.wavfile as wavfile

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import fail  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RATES = [44100, 48000, 88200, 96000, 176400, 192000]


def standin(x, recovery):
    gain = 3.7 if recovery == "single" else 5.0
    return (gain * np.tanh(x.astype(np.float64))).astype(np.float32)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument("--reference")
    group.add_argument("--standin", action="store_true")
    ap.add_argument("--rates", default=",".join(str(r) for r in RATES))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--parts", default="train,val", help="which material to render: train, val or both")
    ap.add_argument("--force", action="store_true", help="render again even where a target is up to date")
    args = ap.parse_args()
    if args.reference and not os.access(args.reference, os.X_OK):
        fail("reference program not found or not executable: " + args.reference)

    jobs = []
    for rate in [int(r) for r in args.rates.split(",")]:
        folder = os.path.join(args.work, "material", str(rate))
        for part in args.parts.split(","):
            src = os.path.join(folder, part + "_in.wav")
            if not os.path.exists(src):
                fail("material missing: %s (run make_material.py first)" % src)
            for recovery in ["single", "double"]:
                dst = os.path.join(folder, "%s_%s.wav" % (part, recovery))
                # material made again after its targets (new streams, say) needs them again too
                stale = not os.path.exists(dst) or os.path.getmtime(dst) < os.path.getmtime(src)
                if args.force or stale:
                    jobs.append((rate, src, dst, recovery))

    def run(job):
        rate, src, dst, recovery = job
        tmp = dst + ".tmp.wav"
        if args.standin:
            r, x = wavfile.read(src, mmap=True)
            wavfile.write(tmp, r, standin(np.asarray(x), recovery))
        else:
            proc = subprocess.run([args.reference, "--rate", str(rate), "--recovery", recovery, src, tmp],
                                  capture_output=True, text=True)
            if proc.returncode != 0:
                return "%s failed (%d): %s" % (dst, proc.returncode, proc.stderr.strip())
        r_in, x = wavfile.read(src, mmap=True)
        r_out, y = wavfile.read(tmp, mmap=True)
        if r_out != r_in or len(y) != len(x) or y.dtype != np.float32 or y.ndim != 1:
            return "%s: output does not match the input (rate %d/%d, length %d/%d, %s, %d channels)" % (
                dst, r_out, r_in, len(y), len(x), y.dtype, y.ndim)
        if not np.all(np.isfinite(y)):
            return "%s: output holds values that are not finite" % dst
        os.replace(tmp, dst)
        print("render_targets: wrote " + dst, flush=True)
        return None

    with ThreadPoolExecutor(args.jobs) as ex:
        errors = [e for e in ex.map(run, jobs) if e]
    if errors:
        fail("\n".join(errors))


if __name__ == "__main__":
    main()
