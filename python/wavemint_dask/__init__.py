"""Parallel rendering of wavemint envelopes on Dask."""
