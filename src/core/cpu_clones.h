#pragma once

// Multi-versioning of the hot loops. On x86-64 a function marked
// WAVEMINT_CLONES is compiled for baseline x86-64 and for AVX2, and the
// dynamic loader picks one by the CPU; both give the same bits (no FMA:
// -ffp-contract=off, and "avx2" does not enable it). Hand-written AVX2
// versions sit beside a WAVEMINT_BASELINE one under WAVEMINT_X86_CLONES.
// Other architectures (aarch64) compile the one portable version, which their
// baseline vector unit runs.
#if defined(__x86_64__)
#define WAVEMINT_X86_CLONES 1
#define WAVEMINT_CLONES __attribute__((target_clones("avx2", "default")))
#define WAVEMINT_BASELINE __attribute__((target("default")))
#else
#define WAVEMINT_X86_CLONES 0
#define WAVEMINT_CLONES
#define WAVEMINT_BASELINE
#endif
