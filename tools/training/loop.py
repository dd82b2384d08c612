"""The training loop: stateful truncated back-propagation through time over every training stream,
chunk by chunk, the LSTM state carried from one chunk to the next (detached), one update per group
of streams and chunk."""

import time

import torch

from material import make_batch

GRAD_CLIP = 1.0


def segmented_gradients(model, x, state, loss_of, segment):
    """Back-propagates loss_of(prediction) through the whole chunk `x` while holding the graph of
    only one segment of `segment` samples at a time: a forward pass without a graph keeps the
    state at every segment's start, then each segment, from the last, runs again with its graph
    and passes the gradient of its starting state on to the one before. The gradients are those
    of one pass over the chunk (up to rounding), in a fraction of the memory, so that a chunk can
    span a whole recovery. Returns the loss and its parts (loss None if not finite) and the state
    at the chunk's end (detached); the gradients accumulate in the parameters."""
    starts = list(range(0, x.shape[1], segment))
    entry, outs = [], []
    with torch.no_grad():
        s = state
        for a in starts:
            entry.append(s)
            y, s = model(x[:, a:a + segment], s)
            outs.append(y)
    end_state = tuple(t.detach() for t in s)
    pred = torch.cat(outs, 1).requires_grad_(True)
    loss, parts = loss_of(pred)
    if not torch.isfinite(loss):
        return None, parts, end_state
    (d_pred,) = torch.autograd.grad(loss, pred)
    d_end = None
    for i in reversed(range(len(starts))):
        a = starts[i]
        s0 = entry[i]
        if s0 is not None:
            s0 = tuple(t.detach().requires_grad_(True) for t in s0)
        y, s1 = model(x[:, a:a + segment], s0)
        outputs, grads = [y], [d_pred[:, a:a + segment]]
        if d_end is not None:
            outputs += list(s1)
            grads += list(d_end)
        torch.autograd.backward(outputs, grads)
        d_end = tuple(t.grad for t in s0) if s0 is not None else None
    return loss.detach(), parts, end_state


class Progress:
    """The loss parts since the last validation, averaged over the updates."""

    def __init__(self):
        self.sums = {}
        self.updates = 0

    def add(self, parts):
        for name, value in parts.items():
            self.sums[name] = self.sums.get(name, 0.0) + value
        self.updates += 1

    def take(self):
        text = " ".join("%s %.4g" % (k, v / max(1, self.updates)) for k, v in self.sums.items())
        self.sums, self.updates = {}, 0
        return text


def ema_update(ema, model, decay):
    with torch.no_grad():
        for pe, p in zip(ema.parameters(), model.parameters()):
            pe.mul_(decay).add_(p, alpha=1.0 - decay)


def train(model, opt, st, groups, objectives, chunk, n_chunks, warmup_chunks, settings, check, should_stop):
    """Trains until `should_stop(run_start)` says so, calling `check()` every
    settings.validate_minutes and once at the end. `settings`: minutes, validate_minutes, lr,
    anneal_to, lr_warmup_minutes, ema (decay, 0 for none) with `ema_model`, holds (what puts held
    weights back after every update: functions of the model), segment
    (samples per segment of a long chunk's back-propagation; 0: the whole chunk at once)."""
    run_start = time.time()
    last_check = time.time()
    anneal_from = settings.lr if settings.anneal_to > 0 else opt.param_groups[0]["lr"]
    model.train()
    states = None
    while True:
        if st["chunk"] >= n_chunks or states is None:
            if st["chunk"] >= n_chunks:
                st["epoch"] += 1
            # A resumed run restarts its pass at the beginning of the streams, from rest.
            st["chunk"] = 0
            states = [None] * len(groups)
        c = st["chunk"]
        t0 = time.time()
        if settings.anneal_to > 0:
            progress = min(1.0, (t0 - run_start) / (settings.minutes * 60))
            lr = anneal_from * (settings.anneal_to / anneal_from) ** progress
            # A fresh optimiser's first steps move every weight by about the learning rate, the
            # biases that hold the slow units and the high-passes too: rising from nothing, they don't
            if settings.lr_warmup_minutes > 0:
                lr *= min(1.0, (t0 - run_start) / (settings.lr_warmup_minutes * 60))
            for group in opt.param_groups:
                group["lr"] = lr
        for k, streams in enumerate(groups):
            x, y, g = make_batch(streams, c * chunk, chunk)
            if c < warmup_chunks:
                with torch.no_grad():
                    _, state = model(x, states[k])
                states[k] = state
                continue
            opt.zero_grad()
            if settings.segment and chunk > settings.segment:
                loss, parts, states[k] = segmented_gradients(
                    model, x, states[k], lambda pred: objectives[k](pred, y, g, x), settings.segment)
                if loss is None:
                    continue
            else:
                pred, state = model(x, states[k])
                states[k] = tuple(s.detach() for s in state)
                loss, parts = objectives[k](pred, y, g, x)
                if not torch.isfinite(loss):
                    continue
                loss.backward()
            settings.progress.add(parts)
            # A gradient that overflowed (back-propagated across seconds, it can) would turn every
            # weight into NaN through the clipping
            if not torch.isfinite(torch.nn.utils.clip_grad_norm_(model.parameters(), GRAD_CLIP)):
                continue
            opt.step()
            if settings.ema_model is not None:
                ema_update(settings.ema_model, model, settings.ema)
            for hold in settings.holds:
                hold(model)
            st["steps"] += 1
        st["chunk"] = c + 1
        st["train_seconds"] += time.time() - t0
        if should_stop(run_start):
            break
        if time.time() - last_check > settings.validate_minutes * 60:
            check()
            last_check = time.time()
    check()
    return time.time() - run_start
