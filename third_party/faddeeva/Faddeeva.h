/* C declarations of the functions of Faddeeva.c (the Faddeeva package,
   MIT licence: see Faddeeva.c). relerr = 0 asks for machine precision. */
#ifndef FADDEEVA_H
#define FADDEEVA_H 1

#include <complex.h>

extern double complex Faddeeva_w(double complex z, double relerr);
extern double Faddeeva_w_im(double x);
extern double complex Faddeeva_erfcx(double complex z, double relerr);
extern double Faddeeva_erfcx_re(double x);
extern double complex Faddeeva_erf(double complex z, double relerr);
extern double Faddeeva_erf_re(double x);
extern double complex Faddeeva_erfi(double complex z, double relerr);
extern double Faddeeva_erfi_re(double x);
extern double complex Faddeeva_erfc(double complex z, double relerr);
extern double Faddeeva_erfc_re(double x);
extern double complex Faddeeva_Dawson(double complex z, double relerr);
extern double Faddeeva_Dawson_re(double x);

#endif
