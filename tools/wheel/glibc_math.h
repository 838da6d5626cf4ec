/* Included first in every C and C++ file of a wheel build (tools/wheel/zig_toolchain.sh).

   zig's runtime library defines its own exp, log, sin, cos, ... and the linker
   prefers those to the C library's, so a module linked by zig would compute
   the models with other transcendental functions than the native build and
   render other samples. These directives bind every call of them to the C
   library's symbol by its version (the first of the architecture, which every
   glibc has), so that the module takes them from the system's libm exactly as
   the native build does. Functions this code never calls add nothing. */
#if defined(__x86_64__)
#define WAVEMINT_GLIBC_BASE "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define WAVEMINT_GLIBC_BASE "GLIBC_2.17"
#else
#error "wheel builds are made for x86_64 and aarch64"
#endif

#define WAVEMINT_FROM_GLIBC(f) __asm__(".symver " #f "," #f "@" WAVEMINT_GLIBC_BASE);
WAVEMINT_FROM_GLIBC(exp)
WAVEMINT_FROM_GLIBC(exp2)
WAVEMINT_FROM_GLIBC(expm1)
WAVEMINT_FROM_GLIBC(log)
WAVEMINT_FROM_GLIBC(log2)
WAVEMINT_FROM_GLIBC(log10)
WAVEMINT_FROM_GLIBC(log1p)
WAVEMINT_FROM_GLIBC(pow)
WAVEMINT_FROM_GLIBC(sin)
WAVEMINT_FROM_GLIBC(cos)
WAVEMINT_FROM_GLIBC(sincos)
WAVEMINT_FROM_GLIBC(tan)
WAVEMINT_FROM_GLIBC(atan)
WAVEMINT_FROM_GLIBC(atan2)
WAVEMINT_FROM_GLIBC(hypot)
WAVEMINT_FROM_GLIBC(erf)
WAVEMINT_FROM_GLIBC(erfc)
WAVEMINT_FROM_GLIBC(cexp)
WAVEMINT_FROM_GLIBC(sqrt)
WAVEMINT_FROM_GLIBC(floor)
WAVEMINT_FROM_GLIBC(ceil)
WAVEMINT_FROM_GLIBC(trunc)
WAVEMINT_FROM_GLIBC(round)
WAVEMINT_FROM_GLIBC(lround)
WAVEMINT_FROM_GLIBC(llround)
WAVEMINT_FROM_GLIBC(fmod)
WAVEMINT_FROM_GLIBC(expf)
WAVEMINT_FROM_GLIBC(logf)
WAVEMINT_FROM_GLIBC(powf)
WAVEMINT_FROM_GLIBC(sinf)
WAVEMINT_FROM_GLIBC(cosf)
#undef WAVEMINT_FROM_GLIBC
