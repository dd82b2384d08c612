"""The training and held-out material of one rate class, and the batches drawn from it."""

import math
import os
import warnings

import numpy as np
import scipy.io.wavfile as wavfile
import torch

from common import fail, read_json

warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

CHUNK_SECONDS = 0.0107           # each chunk spans about the same time at every rate


def chunk_samples(rate):
    """Powers of two near CHUNK_SECONDS: 512 at 44.1/48 kHz, 1024 at 88.2/96, 2048 at 176.4/192."""
    return int(2 ** round(math.log2(CHUNK_SECONDS * rate)))


class Streams:
    """Equal-length streams that lie in one memory-mapped file, read as rows of a matrix
    (streams x samples) only where sliced: the held-out set at 192 kHz would take half a gigabyte
    per signal held in memory."""

    def __init__(self, data, starts, length):
        self.data, self.starts, self.length = data, list(starts), length
        self.shape = (len(self.starts), length)

    def __len__(self):
        return len(self.starts)

    def __getitem__(self, index):
        rows, cols = index if isinstance(index, tuple) else (index, slice(None))
        a, b, step = cols.indices(self.length)
        if step != 1:
            raise IndexError("only contiguous sample ranges")
        return np.stack([self.data[s + a:s + b] for s in self.starts[rows]])


class RateData:
    def __init__(self, work, rate, recovery, val_seconds):
        folder = os.path.join(work, "material", str(rate))
        self.folder = folder
        self.layout = read_json(os.path.join(folder, "layout.json"), "run make_material.py first")
        self.rate = rate
        self.length = self.layout["stream_samples"]

        def wav(name):
            path = os.path.join(folder, name)
            if not os.path.exists(path):
                fail("missing %s (run make_material.py and render_targets.py)" % path)
            r, data = wavfile.read(path, mmap=True)
            if r != rate or data.dtype != np.float32:
                fail("%s: expected 32-bit float at %d Hz" % (path, rate))
            return data

        self.train_x = wav("train_in.wav")
        self.train_y = wav("train_%s.wav" % recovery)
        self.train_g = np.load(os.path.join(folder, "train_gain.npy"), mmap_mode="r")
        self.train_starts = self.layout["train_starts"]
        # the sustained tones are the last streams of the training set
        self.sustain_from = len(self.train_starts) - self.layout.get("sustain_train_streams", 0)
        val_len = min(self.length, int(val_seconds * rate)) if val_seconds > 0 else self.length
        vx, vy = wav("val_in.wav"), wav("val_%s.wav" % recovery)
        self.val_x = Streams(vx, self.layout["val_starts"], val_len)
        self.val_y = Streams(vy, self.layout["val_starts"], val_len)
        self.val_levels = self.layout["val_levels"]


def stream_groups(datasets, count):
    """The training streams, (dataset, stream) pairs, dealt into `count` groups in turn, so that every
    group holds streams of every rate and of the whole level spread."""
    streams = [(d, i) for d in datasets for i in range(len(d.train_starts))]
    return [streams[k::count] for k in range(count)]


def make_batch(streams, offset, n):
    xs, ys, gs = [], [], []
    for d, i in streams:
        s = d.train_starts[i]
        xs.append(d.train_x[s + offset:s + offset + n])
        ys.append(d.train_y[s + offset:s + offset + n])
        gs.append(d.train_g[i, offset:offset + n])
    to = lambda a: torch.from_numpy(np.stack(a).astype(np.float32)).unsqueeze(-1)
    return to(xs), to(ys), to(gs)
