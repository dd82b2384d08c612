"""A slot's checkpoint (model, optimiser, scheduler, training state, best model, running average)
and its record (the figures a reader and the report need, as JSON), both written atomically."""

import json
import math
import os

import torch

from common import atomic_write


def fresh_state():
    return {"epoch": 0, "chunk": 0, "steps": 0, "train_seconds": 0.0, "best_score": math.inf,
            "best_results": None, "history": []}


class Checkpoint:
    def __init__(self, folder, slot):
        os.makedirs(folder, exist_ok=True)
        self.path = os.path.join(folder, "slot%d.pt" % slot)
        self.record_path = os.path.join(folder, "slot%d-record.json" % slot)

    def exists(self):
        return os.path.exists(self.path)

    def load(self):
        return torch.load(self.path)

    def save(self, model, opt, sched, st, best_state, ema, record):
        ck = {"model": model.state_dict(), "opt": opt.state_dict(), "sched": sched.state_dict(),
              "state": st, "best_model": best_state}
        if ema is not None:
            ck["ema"] = ema.state_dict()
        torch.save(ck, self.path + ".tmp")
        os.replace(self.path + ".tmp", self.path)
        atomic_write(self.record_path, json.dumps(record, indent=1))


def make_record(slot, recovery, rates, args, chunk, datasets, length, n_chunks, st, lr):
    """What the report and a later run read: the run's settings and where training stands."""
    return {"slot": slot, "recovery": recovery, "rates": rates, "chunk_samples": chunk,
            "groups": args.groups, "loud_weight": args.loud_weight,
            "rate_matched_emphasis": args.rate_matched_emphasis, "ema": args.ema,
            "train_streams": sum(len(d.train_starts) for d in datasets),
            "stream_seconds": length / rates[0], "epochs": st["epoch"] + st["chunk"] / n_chunks,
            "steps": st["steps"], "train_minutes": st["train_seconds"] / 60,
            "initialised_from": st.get("initialised_from", []),
            "slow_units": st.get("slow_units"), "highpass_units": st.get("highpass_units"),
            "loud_units": st.get("loud_units"), "leveller": st.get("leveller"),
            "best_minutes": st.get("best_minutes"),
            "envelope_weight": args.envelope_weight, "high_band_weight": args.high_band_weight,
            "select": args.select, "continued_from_best": st.get("continued_from_best", []),
            "best_score": st["best_score"], "best_results": st["best_results"],
            "best_envelope": st.get("best_envelope"), "lr": lr}
