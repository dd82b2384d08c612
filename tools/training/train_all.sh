#!/usr/bin/env bash
# Trains all ten slots in parallel, one single-threaded process per slot, resuming from the
# checkpoints in tools/training/checkpoints (committed). Each process exports its best document into
# Resources/models/ whenever the held-out score improves.
#
#   tools/training/train_all.sh MINUTES [SLOTS...]
#
# Stop early with: touch tools/training/work/STOP (each process checkpoints and exits).
# TRAIN_ARGS adds options to every process, e.g. TRAIN_ARGS="--lr 2e-3 --anneal-to 5e-5".
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
minutes="${1:?usage: train_all.sh MINUTES [SLOTS...]}"
shift
slots=("$@")
if [ ${#slots[@]} -eq 0 ]; then slots=(0 1 2 3 4 5 6 7 8 9); fi

export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
mkdir -p "$here/work/logs"
rm -f "$here/work/STOP"
# Chunks of about 86 ms carry the gradient far enough back for the attack and the start of the
# recovery. A process holds roughly 3 KB per stream and chunk sample, so to fit all ten in 24 GiB
# slots 4 and 5 take 43 ms and slots 8 and 9 (two rates, the slowest steps) 23 ms. Every stream
# begins from rest, as the unit and the model do, so the loss counts from the first sample: the start
# from rest is learned. The best model is chosen on the whole held-out set (the first 6 s of each
# stream at 176.4/192 kHz, where a pass over it takes minutes). Every slot makes two updates per
# chunk, each on half the streams: more updates in the same time. Every slot has the coupling
# high-passes built in (once; a resumed run leaves them), and from 88.2 kHz up the pre-emphasis keeps
# its zero where it is at 44.1 kHz, so the top octave weighs as much as it does there.
for slot in "${slots[@]}"; do
    case "$slot" in
        0|1|2|3) extra=(--val-seconds 0 --validate-minutes 10 --chunk-scale 8) ;;
        4|5)     extra=(--val-seconds 0 --validate-minutes 12 --chunk-scale 4 --rate-matched-emphasis) ;;
        6|7)     extra=(--val-seconds 0 --validate-minutes 12 --chunk-scale 8 --rate-matched-emphasis) ;;
        8|9)     extra=(--val-seconds 6 --validate-minutes 12 --chunk-scale 2 --rate-matched-emphasis) ;;
        *) echo "train_all: no slot $slot" >&2; exit 1 ;;
    esac
    nohup /usr/bin/python3 "$here/train.py" --slot "$slot" --minutes "$minutes" --export --warmup-chunks 0 --groups 2 --highpass-units "${extra[@]}" ${TRAIN_ARGS:-} \
        >> "$here/work/logs/slot$slot.log" 2>&1 &
    echo "slot $slot: pid $!"
done
