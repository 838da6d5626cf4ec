"""The outputs of wavemint_awg's native export on a fixed corpus, as one
digest per case, saved or compared (the CPU-path test runs `compare` under an
emulated CPU without AVX2, so the companion's baseline kernels run):

    .venv/bin/python tests/export_reference.py save /tmp/export_ref.json
    .venv/bin/python tests/export_reference.py compare /tmp/export_ref.json

The corpus: float32 and float64 samples (uniform, the floats next to every
tie of each width, values at and beyond full scale) as codes of every
width and as instrument words; complex renderings placed and split into
windows; a sweep's rows and codes.
"""
import hashlib
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wavemint as wm  # noqa: E402
import wavemint_awg as wa  # noqa: E402


def digest(*arrays):
    h = hashlib.sha256()
    for a in arrays:
        h.update(np.ascontiguousarray(a).tobytes())
    return h.hexdigest()


def samples(bits, seed):
    rng = np.random.default_rng(seed)
    top = 2 ** (bits - 1) - 1
    k = np.arange(-top - 3, top + 3, max(1, top // 500))
    ties = np.concatenate([np.nextafter(((k + 0.5) / top).astype(np.float32), d)
                           for d in (-np.inf, 0, np.inf)] + [((k + 0.5) / top).astype(np.float32)])
    return np.concatenate([rng.uniform(-1.3, 1.3, 40_000).astype(np.float32), ties,
                           np.array([1.0, -1.0, 0.0, -0.0], np.float32)])


def cases():
    out = {}
    for bits in (8, 12, 14, 16, 24, 32):
        x = samples(bits, bits)
        for fs in (1.0, 0.9):
            codes, n = wa.to_int(x, fs, bits, clip="clip")
            out[f"codes {bits} {fs}"] = digest(codes) + f" {n}"
            codes, n = wa.to_int(x.astype(np.float64), fs, bits, clip="clip")
            out[f"codes f64 {bits} {fs}"] = digest(codes) + f" {n}"
            codes, n = wa.to_int(x[::2], fs, bits, clip="clip")
            out[f"codes strided {bits} {fs}"] = digest(codes) + f" {n}"
    z = (samples(16, 1) + 1j * samples(16, 2)[::-1]).astype(np.complex64)
    for bits, markers in ((16, 0), (14, 2), (12, 4)):
        m = [np.arange(len(z)) % (i + 2) == 0 for i in range(markers)]
        for ob in (False, True):
            words, n = wa.to_words(z, 0.9, bits, clip="clip", markers=m, offset_binary=ob)
            out[f"words {bits} {markers} {ob}"] = digest(words) + f" {n}"
    grid = wa.Grid(2.4e9, "ns", grid_unit="sample")
    drag = wm.GaussianDRAG(grid.to_grid(30.0), grid.duration(8.0), 0.7, grid.to_grid(0.3), 0.0, 0.0)
    train = wm.mix(wm.align(drag, grid.to_grid(np.arange(40) * 50.0)), grid.frequency(0.1), 0.3,
                   True)
    for start in (0.0, -13.0, 900.0):
        _, waves = wa.render_channels({"d": train}, grid, start, start + 1500.0, iq=True)
        out[f"split {start}"] = digest(*waves.values())
    pulse = wa.drag(grid, 20.0, sigma_fraction=0.25, beta=0.3, convention="quantify")
    result = wa.sweep(lambda amp: {"d": wm.mix(pulse * amp, grid.frequency(0.05), 0.0, True)},
                      {"amp": np.linspace(-1.2, 1.2, 13)}, grid, 0.0, 100.0, iq=True,
                      codes=True, clip="clip")
    out["sweep"] = digest(*result.waves.values(), *result.codes.values()) + str(result.clipped)
    return out


def main():
    command, path = sys.argv[1], sys.argv[2]
    results = cases()
    if command == "save":
        with open(path, "w") as f:
            json.dump(results, f)
        print(f"saved {len(results)} export outputs")
        return 0
    with open(path) as f:
        saved = json.load(f)
    bad = [k for k in saved if saved[k] != results.get(k)]
    for k in bad[:10]:
        print(f"DIFFERENT {k}: {saved[k]} / {results.get(k)}")
    print(f"{len(saved) - len(bad)} of {len(saved)} export outputs identical")
    return 1 if bad or len(saved) != len(results) else 0


if __name__ == "__main__":
    sys.exit(main())
