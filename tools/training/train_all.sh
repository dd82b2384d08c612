#!/usr/bin/env bash
# Trains all ten slots in parallel, one single-threaded process per slot at the lowest priority,
# resuming from the checkpoints in tools/training/checkpoints (committed). The shipped documents are
# chosen afterwards by export.py --select character.
#
#   tools/training/train_all.sh MINUTES [SLOTS...]
#
# Stop early with: touch tools/training/work/STOP (each process checkpoints and exits).
# TRAIN_ARGS adds options to every process, e.g. TRAIN_ARGS="--lr 3e-4 --anneal-to 3e-5 --from-best".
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
# recovery (43 ms for slots 4 and 5 and 23 ms for slots 8 and 9, two rates at the slowest steps). A
# process holds roughly 3 KB per stream and chunk sample of one group: with four groups (eight for
# slots 6 and 7, whose chunks are twice as long) the ten processes take about 11.5 GB together. Every
# stream begins from rest, as the unit and the model do, so the loss counts from the first sample.
# The loss adds the envelope term (the level of 5 ms windows in dB, where the gain error of a
# recovery shows in every window of a quiet passage after a loud one) and the high-band term to the
# ESR terms, and the passages above 0 dB count more (the +12 dB limit is the tightest). The best
# model is the one with the smallest envelope error among those within every ESR limit on the
# held-out set (the first 6 s of each stream at 176.4/192 kHz, where a pass over it takes minutes);
# every validated model is also kept in CHECKPOINTS/cand for export.py --select character. Every
# slot has the coupling high-passes and the loud-level gain stage built in (once each; a resumed run
# leaves them: without the stage a model's gain reduction stops growing near +12 dBFS), and from
# 88.2 kHz up the pre-emphasis keeps its zero where it is at 44.1 kHz, so the top octave weighs as
# much as there.
# CHECKPOINTS: the checkpoint folder (default: the committed checkpoints).
checkpoints="${CHECKPOINTS:-$here/checkpoints}"
for slot in "${slots[@]}"; do
    case "$slot" in
        0|1|2|3) extra=(--val-seconds 0 --validate-minutes 10 --chunk-scale 8 --groups 4) ;;
        4|5)     extra=(--val-seconds 0 --validate-minutes 10 --chunk-scale 4 --groups 4 --rate-matched-emphasis) ;;
        6|7)     extra=(--val-seconds 0 --validate-minutes 10 --chunk-scale 8 --groups 8 --rate-matched-emphasis) ;;
        8|9)     extra=(--val-seconds 6 --validate-minutes 12 --chunk-scale 2 --groups 4 --rate-matched-emphasis) ;;
        *) echo "train_all: no slot $slot" >&2; exit 1 ;;
    esac
    loud=3
    if [ "$slot" = 9 ]; then loud=5; fi
    nohup nice -n 19 /usr/bin/python3 "$here/train.py" --slot "$slot" --minutes "$minutes" --warmup-chunks 0 \
        --highpass-units --loud-units --checkpoint-dir "$checkpoints" --candidates-dir "$checkpoints/cand" \
        --envelope-weight 1 --high-band-weight 0.5 --loud-weight "$loud" --select character "${extra[@]}" \
        ${TRAIN_ARGS:-} >> "$here/work/logs/slot$slot.log" 2>&1 &
    echo "slot $slot: pid $!"
done
