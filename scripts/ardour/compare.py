#!/usr/bin/python3
"""Compares a host's rendering of a file with the reference rendering of the same file.

Prints the lag (samples, the shift that best lines the host's output up with the reference),
the level difference (dB, RMS over both channels from SKIP seconds on) and the residual (dB, the
RMS of the difference relative to the reference's, from SKIP seconds on), and exits non-zero if
the lag is not 0, the level differs by more than LEVEL dB or the residual is above RESIDUAL dB.

Usage: compare.py HOST.wav REFERENCE.wav SKIP LEVEL RESIDUAL
"""
import sys

import numpy
from scipy.io import wavfile

maximum_lag = 256  # samples searched either way


def read(path):
    rate, data = wavfile.read(path)
    data = numpy.asarray(data, dtype=numpy.float64)
    return rate, data.reshape(len(data), -1)


def rms(x):
    return numpy.sqrt(numpy.mean(numpy.square(x)))


def decibels(ratio):
    return 20.0 * numpy.log10(max(ratio, 1e-300))


host_path, reference_path = sys.argv[1], sys.argv[2]
skip_seconds, level_tolerance, residual_limit = (float(v) for v in sys.argv[3:6])
host_rate, host = read(host_path)
reference_rate, reference = read(reference_path)
if host_rate != reference_rate or host.shape[1] != reference.shape[1]:
    sys.exit("compare: %s and %s differ in rate or channels" % (host_path, reference_path))

length = min(len(host), len(reference))
host, reference = host[:length], reference[:length]
skip = int(skip_seconds * host_rate)
if length <= skip + maximum_lag:
    sys.exit("compare: the files are too short")

window = slice(skip, length - maximum_lag)
best_lag, best_error = 0, None
for lag in range(-maximum_lag, maximum_lag + 1):
    shifted = host[skip + lag:length - maximum_lag + lag]
    error = numpy.sum(numpy.square(shifted - reference[window]))
    if best_error is None or error < best_error:
        best_lag, best_error = lag, error

level = decibels(rms(host[skip:]) / rms(reference[skip:]))
residual = decibels(rms(host[skip:] - reference[skip:]) / rms(reference[skip:]))
print("lag %d samples, level difference %.4f dB, residual %.1f dB" % (best_lag, level, residual))
if best_lag != 0 or abs(level) > level_tolerance or residual > residual_limit:
    sys.exit(1)
