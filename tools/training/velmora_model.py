"""The model shared by the trainer, the exporter and the report: one LSTM layer of 40 units, a
dense layer to one output, and the input added to the output (skip connection). The member names
`rec` and `lin` give the state-dict keys of the model document."""

import json
import math

import numpy as np
import torch

HIDDEN_SIZE = 40
REST_SECONDS = 2.0     # silence after which the output counts as the model's rest offset

SLOTS = [
    # slot: (rates it runs at, recovery position)
    (44100,), (44100,), (48000,), (48000,), (88200,), (88200,), (96000,), (96000,),
    (176400, 192000), (176400, 192000),
]


def slot_rates(slot):
    return list(SLOTS[slot])


def slot_recovery(slot):
    return "double" if slot % 2 else "single"


class SkipLSTM(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.rec = torch.nn.LSTM(1, HIDDEN_SIZE, batch_first=True)
        self.lin = torch.nn.Linear(HIDDEN_SIZE, 1)

    def forward(self, x, state=None):
        """x: (batch, time, 1). Returns the output and the new (h, c) state."""
        out, state = self.rec(x, state)
        return self.lin(out) + x, state


MODEL_DATA = {"model": "SimpleRNN", "input_size": 1, "skip": 1, "output_size": 1,
              "unit_type": "LSTM", "num_layers": 1, "hidden_size": HIDDEN_SIZE, "bias_fl": True}

TENSOR_KEYS = ["rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0",
               "lin.weight", "lin.bias"]


def document_text(model):
    """The model document: "model_data" first, then the six tensors, on one line. Every number is
    the float32 value widened to double and written by Python's repr (shortest round trip)."""
    sd = model.state_dict()
    tensors = {}
    for key in TENSOR_KEYS:
        values = sd[key].detach().to(torch.float32).cpu().numpy()
        if not np.all(np.isfinite(values)):
            raise ValueError("tensor %s holds a value that is not finite" % key)
        tensors[key] = values.astype(np.float64).tolist()
    doc = {"model_data": dict(MODEL_DATA), "state_dict": tensors}
    return json.dumps(doc, separators=(", ", ": "), allow_nan=False)


def load_document(text):
    """A model from a document's text, with the tensors converted to float32."""
    doc = json.loads(text)
    model = SkipLSTM()
    sd = {k: torch.tensor(np.asarray(doc["state_dict"][k], dtype=np.float32)) for k in TENSOR_KEYS}
    model.load_state_dict(sd)
    return model


def run_model(model, x, chunk=8192):
    """Runs the model over one mono signal (numpy), from zero state, in float32."""
    model.eval()
    out = np.empty(len(x), dtype=np.float32)
    state = None
    with torch.no_grad():
        for start in range(0, len(x), chunk):
            seg = torch.from_numpy(np.ascontiguousarray(x[start:start + chunk], dtype=np.float32))
            y, state = model(seg.view(1, -1, 1), state)
            out[start:start + len(seg)] = y.view(-1).numpy()
    return out


def esr(target, prediction):
    target = np.asarray(target, dtype=np.float64)
    prediction = np.asarray(prediction, dtype=np.float64)
    energy = float(np.sum(target * target))
    return float(np.sum((target - prediction) ** 2) / energy) if energy > 0 else math.nan


def rest_offset(model, rate):
    """The model's output after REST_SECONDS of silence from zero state."""
    out = run_model(model, np.zeros(int(REST_SECONDS * rate), dtype=np.float32))
    return float(out[-1])


def without_offset(state_dict, rates):
    """A copy of the model with the dense bias shifted so that it gives 0 at rest (as the unit
    does), averaged over its rates; and the offset removed."""
    model = SkipLSTM()
    model.load_state_dict(state_dict)
    offset = float(np.mean([rest_offset(model, r) for r in rates]))
    with torch.no_grad():
        model.lin.bias -= torch.tensor([offset], dtype=torch.float32)
    return model, offset
