"""split of a long pulse sequence over many time blocks.

10**5 terms over 100 contiguous blocks: split compares every term with every
block (10**7 item-block comparisons). The baseline, measured in the same run,
is NumPy deciding the same containment and edge tests for the same extents
with broadcast comparisons. For scale, splitting into a single block only
asks the whole sum for its extent.

Run: .venv/bin/python bench/bench_split.py [--terms N] [--blocks N]
"""
import argparse

import numpy as np
import wavemint as wm
from timing import best_of


def numpy_assignment(item_start, item_end, starts, ends):
    """The decisions split makes, as one broadcast: which block holds each
    item, and whether some block edge falls strictly inside an item."""
    xs, xe = item_start[:, None], item_end[:, None]
    contained = (xs >= starts) & (ends >= xe)
    cut = ((starts > xs) & (xe > starts)) | ((ends > xs) & (xe > ends))
    if cut.any() or not contained.any(axis=1).all():
        raise RuntimeError("some item is cut or outside every block")
    return contained


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--terms", type=int, default=10**5)
    parser.add_argument("--blocks", type=int, default=100)
    parser.add_argument("--repeats", type=int, default=3)
    args, _ = parser.parse_known_args()  # bench/run_all.py passes its own arguments through

    pulse = wm.GaussianDRAG(0.0, 2.0, 1.0, 0.2, 0.0, 0.0)  # spans [-6, 6]
    spacing = 20.0
    shifts = np.arange(args.terms) * spacing + 10.0
    amps = np.linspace(0.1, 1.0, args.terms).astype(np.float32)
    env = wm.mix(wm.align(pulse, shifts, amps), 0.01, 0.0, True)

    span = args.terms * spacing
    edges = np.linspace(0.0, span, args.blocks + 1)
    # block edges on the gaps between pulses, so that no pulse is cut
    edges = np.floor(edges / spacing) * spacing
    starts, ends = edges[:-1].copy(), edges[1:].copy()
    pairs = args.terms * args.blocks

    t_split, blocks = best_of(lambda: wm.split(env, starts, ends), args.repeats)
    assert len(blocks) == args.blocks

    item_start = shifts + pulse.start()
    item_end = shifts + pulse.end()
    t_np, contained = best_of(lambda: numpy_assignment(item_start, item_end, starts, ends),
                              args.repeats)
    assert contained.sum() == args.terms

    t_one, _ = best_of(lambda: wm.split(env, [-1.0], [span + 10.0]), args.repeats)

    print(f"-- split: {args.terms} terms over {args.blocks} blocks ({pairs:.1e} item-block pairs)")
    print(f"wavemint.split                      {t_split * 1e3:9.1f} ms  "
          f"{t_split / pairs * 1e9:7.2f} ns per item-block")
    print(f"NumPy broadcast tests  [baseline]   {t_np * 1e3:9.1f} ms  "
          f"{t_np / pairs * 1e9:7.2f} ns per item-block")
    print(f"split into one block (extent only)  {t_one * 1e3:9.3f} ms")
    print(f"   split takes {t_split / t_np:.2f}x the time of the NumPy baseline "
          f"(and also fills {args.blocks} sums with the {args.terms} shared terms)")


if __name__ == "__main__":
    main()
