"""Pulse envelopes implemented in native code.

wavemint builds pulse envelopes from analytic shapes (:class:`Gaussian`,
:class:`GaussianDRAG`, :class:`CosineDRAG`, :class:`Rect`, :class:`Triangle`,
:class:`Flattop`, :class:`RippleRect`, :class:`PowerSineCosine`,
:class:`GaussianXPower`) or from sample data (:class:`Custom`), combines them
with ``+``, ``*`` and ``>>`` and with the bulk operations :func:`align`,
:func:`mix` and :func:`split`, and renders them with :func:`decode_envelope`
into ``float32`` or ``complex64`` NumPy arrays on the grid of a
:class:`WaveCache`.

Units
-----
Time has no fixed unit. Every time, width, length, shift and resolution is a
float64 in the caller's unit -- the unit of the grid step given to
:class:`WaveCache` (for example ns). Frequencies (``df``) are in cycles per
that unit and phases in radians. Internally times are quantized in steps of
1e-5 of the unit (the time quantum): cache keys, grid phases and decode
windows use ``round(t / 1e-5)``, so parameters that differ by less than half
a quantum share one cached rendering.

Amplitudes are stored as float32: a Python float is rounded to the nearest
float32. Samples are computed in float64 and rounded to float32 once.

Errors
------
Failures raise ordinary Python exceptions whose message is a fixed text:

- ``TypeError``: an argument of the wrong Python type, ``None`` where an
  envelope or a cache is expected, an operator with an unsupported operand
  (``env * env``, ``env += 1``), or calling a class that has no constructor.
- ``ValueError``: ``WaveCache`` resolutions that are not positive, finite and
  at least 1e-5; adding a non-zero constant to an envelope; a rendering whose
  duration gives an invalid sample count.
- ``RuntimeError``: nearly every other message (invalid :class:`Custom` data,
  decode windows outside the rendering, :func:`align` and :func:`split`
  argument mismatches, non-contiguous arrays, malformed serialized bytes).
- ``MemoryError``: an allocation that fails.

The analytic shape constructors do not check their parameters; a bad width
or length shows up when the envelope is rendered (as non-finite samples or an error
from :func:`decode_envelope`).

Graph shape
-----------
Envelopes never change after construction (except that ``+=`` appends to an
:class:`EnvSum` in place) and share their operands by reference. The operators
keep every graph flat: an :class:`EnvSum` at the top, under it per term at
most one product (:class:`RealEnvProd` or :class:`COMPLEXEnvProd`) over at
most one :class:`EnvShift` over a leaf shape or an :class:`EnvMix`.

Every concrete envelope class pickles; :func:`serialization` and
:func:`deserialization` give the persistent byte format behind it.
"""

from collections.abc import Sequence
from typing import Any, Self, TypeAlias, overload

import numpy as np
import numpy.typing as npt

__version__: str
"""Version of the installed wavemint distribution, read from its package metadata."""

# Numbers that the binding converts to float64 or float32 without losing
# anything. NumPy complex scalars are not among them: they select the complex
# forms of ``*`` and ``align``.
_RealScalar: TypeAlias = float | np.floating[Any] | np.integer[Any] | np.bool_
# Integer parameters (32-bit powers) take Python and NumPy integers; a float is
# refused here although the binding would truncate some (np.float32(2.5) to 2).
_IntScalar: TypeAlias = int | np.integer[Any]
# Flags take Python and NumPy booleans.
_BoolScalar: TypeAlias = bool | np.bool_
_ComplexScalar: TypeAlias = complex | np.complexfloating[Any, Any]
_RealArray: TypeAlias = npt.NDArray[np.floating[Any] | np.integer[Any] | np.bool_]
_ComplexArray: TypeAlias = npt.NDArray[np.complexfloating[Any, Any]]
# Array-likes that the binding converts to a float64 (or float32) array.
_RealArrayLike: TypeAlias = (
    _RealScalar | _RealArray | Sequence[_RealScalar] | Sequence[Sequence[_RealScalar]]
)
# Array-likes holding complex values; converted to a complex64 array.
_ComplexArrayLike: TypeAlias = (
    _ComplexScalar
    | _ComplexArray
    | Sequence[_ComplexScalar | _RealScalar]
    | Sequence[Sequence[_ComplexScalar | _RealScalar]]
)

class _Pybind11Type(type):
    """Metaclass of every wavemint class (``pybind11_builtins.pybind11_type``)."""

class WaveCache(metaclass=_Pybind11Type):
    """Cache for rendered samples, one per sample grid.

    A cache belongs to one grid step, its *resolution*: every sample it
    renders lies at a time ``k * resolution`` for an integer ``k``. A shape
    that recurs at start times a whole number of grid steps apart (same side
    of 0) is computed once per cache; later renderings reuse the stored
    samples and only apply their own amplitude. Real and complex renderings
    of the same envelope are cached separately.

    Parameters
    ----------
    resolution : float
        Grid step, in the time unit of all envelopes rendered with this
        cache. Counted internally as ``round(resolution / 1e-5)`` quanta; a
        step that is not a whole number of quanta makes the grid phases use
        the rounded step.

    Raises
    ------
    ValueError
        ``"WaveCache resolution must be positive."`` for ``resolution <= 0``;
        ``"WaveCache resolution is too small."`` for ``resolution < 1e-5``;
        ``"WaveCache resolution must be a finite number."`` for NaN or
        infinity; ``"WaveCache resolution is too large: its count of 1e-5
        quanta must fit a signed 64-bit integer."``.
    TypeError
        If ``resolution`` is not a real number (``None``, a string, ...).

    Notes
    -----
    The cache only grows; there is no way to clear it other than dropping the
    object. Arrays returned by :func:`decode_envelope` stay valid after the
    cache is gone. A cache is not synchronised: use it from one thread at a
    time.

    Examples
    --------
    >>> wc = WaveCache(0.5)
    >>> wc.resolution()
    0.5
    """

    def __init__(self, resolution: _RealScalar) -> None: ...
    def resolution(self) -> float:
        """Get the resolution of the cache.

        Returns
        -------
        float
            The grid step passed to the constructor, in the time unit.
        """

    def __repr__(self) -> str:
        """Text listing the cache keys, not the samples.

        The first line is ``"resolution: "`` and the step in ``%g`` form,
        followed by an empty line, ``"real_cache:"`` and for each cached class
        name its grid phases (in quanta) and quantized parameter keys, then an
        empty line and ``"complex_cache:"`` with the same nesting.
        """

class AbstractEnvelope(metaclass=_Pybind11Type):
    """Base class of every envelope.

    Has no public constructor (calling it raises ``TypeError``); envelopes
    come from the shape classes, the operators and the module functions. The
    methods and operators below are shared by every envelope class.

    Operators
    ---------
    ``a + b``
        :class:`EnvSum` of the terms of ``a`` followed by the terms of ``b``
        (sums are flattened, never nested).
    ``env + 0``, ``0 + env``
        The very same object; any other number raises ``ValueError``. This
        makes the built-in ``sum()`` work on a list of envelopes.
    ``a += b``
        Appends the terms of ``b`` to ``a`` in place if ``a`` is an
        :class:`EnvSum`; otherwise binds ``a`` to a new :class:`EnvSum`.
    ``env * r``, ``r * env``
        Real product with amplitude ``r`` rounded to float32 (Python ``int``,
        ``float`` or a NumPy real scalar).
    ``env * z``, ``z * env``
        Complex product with ``z`` as two float32 parts (Python ``complex`` or
        a NumPy complex scalar).
    ``env >> dt``
        The envelope delayed by ``dt`` (time unit; negative moves earlier).
    ``copy.copy(env)``, ``env.copy()``
        Deep copy of the graph (see :meth:`copy`).

    Products and shifts merge into existing nodes: ``(g >> 1) >> 2`` is one
    :class:`EnvShift` by 3, ``(g * 2) * 3`` one :class:`RealEnvProd` with
    amplitude 6, and products and shifts of an :class:`EnvSum` are applied to
    every term. No operator renders samples or copies an operand.

    Equality and hashing are by identity. ``repr()`` is the envelope's name:
    the class name for shapes (``"Gaussian"``), ``"Custom_<sha256>"`` for
    :class:`Custom` and e.g. ``"EnvSum(Gaussian, EnvProd(Rect))"`` for
    composites (names only, no parameters).
    """

    def start(self) -> float:
        """Start time of the envelope.

        Returns
        -------
        float
            Time in the grid-step unit: ``t0 - 3*w`` for a :class:`Gaussian`,
            ``t0`` for a :class:`Rect`, the smallest start of the terms for an
            :class:`EnvSum` (0.0 for an empty sum), the operand's start plus
            the shift for an :class:`EnvShift`.
        """

    def end(self) -> float:
        """End time of the envelope (same conventions as :meth:`start`).

        Nothing forces ``end() >= start()``: a shape with a negative length
        has a negative duration.
        """

    def is_complex(self) -> bool:
        """Whether the envelope has complex values.

        Returns
        -------
        bool
            True for :class:`GaussianDRAG`, :class:`CosineDRAG`, complex
            :class:`Custom`, :class:`MixExp`, :class:`EnvMix` and
            :class:`COMPLEXEnvProd`; for :class:`EnvShift` and
            :class:`RealEnvProd` that of the operand; for :class:`EnvSum` true
            if any term is complex. :func:`decode_envelope` returns
            ``complex64`` exactly when this is true, ``float32`` otherwise.
        """

    def copy(self) -> Self:
        """A new envelope of the same class that renders identically.

        A shape is rebuilt from its parameters (so it shares cache entries
        with the original). A composite graph is copied deeply: every node is
        new, and a leaf reached several times is copied once and shared in
        the copy. :class:`Custom` copies share the (immutable) sample data.
        """

    def __copy__(self) -> Self:
        """Same as :meth:`copy`; used by ``copy.copy``."""

    @overload
    def __add__(self, other: _RealScalar) -> Self:
        """``env + c``: the envelope itself when ``c == 0`` (also -0.0).

        Raises
        ------
        ValueError
            ``"Cannot add a non-zero constant to an envelope"`` for any other
            number, NaN included.
        """

    @overload
    def __add__(self, other: AbstractEnvelope) -> EnvSum:
        """``a + b``: a new flat :class:`EnvSum`, the terms of ``a`` then of ``b``.

        An envelope added to itself gives a sum holding it twice. Operands are
        shared, not copied.
        """

    @overload
    def __radd__(self, other: _RealScalar) -> Self:
        """``c + env``: the envelope itself when ``c == 0``; ``ValueError`` otherwise."""

    @overload
    def __radd__(self, other: AbstractEnvelope) -> EnvSum:
        """Sum with ``self`` as the left operand."""

    # In-place addition takes envelopes only (a number raises TypeError at
    # run time), so it is narrower than ``+`` on purpose.
    def __iadd__(self, other: AbstractEnvelope) -> EnvSum:  # type: ignore[misc]
        """``a += b``.

        On an :class:`EnvSum` appends the terms of ``b`` in place and returns
        the same sum; on any other envelope returns a new :class:`EnvSum`
        (``a`` itself is unchanged). Adding a number in place raises
        ``TypeError``.
        """

    @overload
    def __mul__(self, other: _RealScalar) -> AbstractEnvelope:
        """``env * r``: real product, ``r`` rounded to float32.

        Returns
        -------
        AbstractEnvelope
            :class:`RealEnvProd` for shapes, :class:`MixExp`,
            :class:`EnvShift`, :class:`EnvMix` and real products (amplitudes multiply in
            float32); :class:`COMPLEXEnvProd` for complex products;
            :class:`EnvSum` of the scaled terms for sums.

        Raises
        ------
        TypeError
            If the other operand is an envelope or not a number.
        """

    @overload
    def __mul__(self, other: _ComplexScalar) -> AbstractEnvelope:
        """``env * z``: complex product, real and imaginary part rounded to float32.

        Python ``complex`` and NumPy complex scalars of any precision select
        this form. Returns a :class:`COMPLEXEnvProd` (an :class:`EnvSum` of
        them for sums).
        """

    @overload
    def __rmul__(self, other: _RealScalar) -> AbstractEnvelope:
        """``r * env``: same as ``env * r``."""

    @overload
    def __rmul__(self, other: _ComplexScalar) -> AbstractEnvelope:
        """``z * env``: same as ``env * z``."""

    def __rshift__(self, other: _RealScalar) -> AbstractEnvelope:
        """``env >> dt``: the envelope delayed by ``dt`` (time unit).

        Returns an :class:`EnvShift` for leaves and :class:`EnvMix` (a shift
        of an :class:`EnvShift` adds the amounts); a product keeps its class
        and shifts its operand; a sum shifts every term.
        """

    def __repr__(self) -> str:
        """The envelope's name, e.g. ``"Gaussian"`` or ``"EnvShift(Gaussian)"``."""

class Envelope(AbstractEnvelope):
    """Base class of the shapes and of :class:`Custom`.

    A leaf envelope with a start, an end, an amplitude and quantized
    parameters that identify its samples in a :class:`WaveCache`. It renders
    through the cache: a rendering is keyed by class name, grid phase (the
    start's offset from the grid, in quanta) and the parameters other than
    start and amplitude. Has no public constructor.
    """

    @overload
    def __mul__(self, other: _RealScalar) -> RealEnvProd:
        """``env * r``: a new :class:`RealEnvProd` with amplitude ``r`` (float32)."""

    @overload
    def __mul__(self, other: _ComplexScalar) -> COMPLEXEnvProd:
        """``env * z``: a new :class:`COMPLEXEnvProd` with amplitude ``z``."""

    @overload
    def __rmul__(self, other: _RealScalar) -> RealEnvProd:
        """``r * env``: a new :class:`RealEnvProd`."""

    @overload
    def __rmul__(self, other: _ComplexScalar) -> COMPLEXEnvProd:
        """``z * env``: a new :class:`COMPLEXEnvProd`."""

    def __rshift__(self, other: _RealScalar) -> EnvShift:
        """``env >> dt``: a new :class:`EnvShift` by ``dt``."""

class Gaussian(Envelope):
    """Gaussian envelope.

    ``amp * exp(-(t - t0)**2 / (2 * sigma**2))`` with
    ``sigma = w / sqrt(8 * ln 2)``, real-valued.

    Parameters
    ----------
    t0 : float
        Centre of the pulse (time unit).
    w : float
        Full width at half maximum (time unit). The envelope spans
        ``[t0 - 3*w, t0 + 3*w]``; at its ends the value is 2**-36 of the
        peak, not zero.
    amp : float
        Amplitude, stored as float32.

    Notes
    -----
    Parameters are not checked: ``w = 0`` renders non-finite samples. The
    cache key is ``w`` in quanta of 1e-5.

    Examples
    --------
    >>> g = Gaussian(10.0, 2.0, 1.0)
    >>> g.start(), g.end()
    (4.0, 16.0)
    """

    def __init__(self, t0: _RealScalar, w: _RealScalar, amp: _RealScalar) -> None:
        """Parameters:
        t0 is the center of Gaussian, w is the width at half maximum, and amp is the amplitude.
        """

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected Gaussian" if
        the bytes hold another class.
        """

class GaussianDRAG(Envelope):
    """Gaussian envelope shaped with DRAG.

    Complex-valued: ``amp * (g(t) + i*coef*g'(t)) * exp(i*(-2*pi*df*t + phase))``
    with ``g`` the unit :class:`Gaussian` of centre ``t0`` and width ``w`` and
    ``g'`` its time derivative, ``t`` the absolute sample time.

    Parameters
    ----------
    t0 : float
        Centre of the pulse (time unit).
    w : float
        Full width at half maximum (time unit); the envelope spans
        ``[t0 - 3*w, t0 + 3*w]``.
    amp : float
        Amplitude, stored as float32.
    coef : float
        Weight of the derivative (DRAG) term, in the time unit.
    df : float
        Carrier frequency in cycles per time unit.
    phase : float
        Carrier phase in radians, referred to absolute time ``t = 0``.

    Notes
    -----
    Always complex, also for ``coef = df = 0``. ``t0``, ``amp`` and ``phase``
    stay out of the cache key (``w`` and ``df`` in quanta of 1e-5, ``coef`` in
    steps of 1e-8), so pulses differing only in those share one rendering.
    """

    def __init__(
        self,
        t0: _RealScalar,
        w: _RealScalar,
        amp: _RealScalar,
        coef: _RealScalar,
        df: _RealScalar,
        phase: _RealScalar,
    ) -> None:
        """Parameters:
        t0 is the center of Gaussian, w is the width at half maximum, and amp is the amplitude.
        Mathematical formula: [Gaussian(t0, w, amp) + i * coef * GaussianDeriv(t0, w, amp)] * exp(i * (-2 * pi * df * t + phase))
        """

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected GaussianDRAG" if
        the bytes hold another class.
        """

class CosineDRAG(Envelope):
    """Cosine envelope shaped with DRAG.

    Complex-valued: ``amp * (C(t) + i*coef*C'(t)) * exp(i*(-2*pi*df*t + phase))``
    with the raised cosine ``C(t) = (1 + cos(2*pi*(t - t0)/w)) / 2`` inside
    the pulse and 0 outside (and exactly on its ends), ``C'`` its time
    derivative and ``t`` the absolute sample time.

    Parameters
    ----------
    t0 : float
        Centre of the pulse (time unit).
    w : float
        Full length of the pulse (time unit): it spans
        ``[t0 - w/2, t0 + w/2]``.
    amp : float
        Amplitude, stored as float32.
    coef : float
        Weight of the derivative (DRAG) term, in the time unit.
    df : float
        Carrier frequency in cycles per time unit.
    phase : float
        Carrier phase in radians, referred to absolute time ``t = 0``.

    Notes
    -----
    Always complex. ``w = 0`` renders non-finite samples. The cache key holds
    ``w`` and ``df`` (quanta of 1e-5) and ``coef`` (steps of 1e-8).
    """

    def __init__(
        self,
        t0: _RealScalar,
        w: _RealScalar,
        amp: _RealScalar,
        coef: _RealScalar,
        df: _RealScalar,
        phase: _RealScalar,
    ) -> None:
        """Parameters:
        t0 is the center of Cosine, w is the width of Cosine, and amp is the amplitude.
        Mathematical formula: [Cosine(t0, w, amp) + i * coef * CosineDeriv(t0, w, amp)] * exp(i * (-2 * pi * df * t + phase))
        """

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected CosineDRAG" if
        the bytes hold another class.
        """

class Triangle(Envelope):
    """Triangle envelope.

    A linear ramp over the half-open interval ``[t0, t0 + tlen)``, 0 outside:
    rising ``amp * (t - t0) / tlen`` (0 at ``t0``) or falling
    ``amp * (1 - (t - t0) / tlen)`` (``amp`` at ``t0``). Real-valued.

    Parameters
    ----------
    t0 : float
        Start of the ramp (time unit).
    tlen : float
        Length of the ramp (time unit); the envelope ends at ``t0 + tlen``.
    amp : float
        Amplitude, stored as float32.
    fall : bool
        True for a ramp falling from ``amp``, False for one rising from 0.
    """

    def __init__(
        self, t0: _RealScalar, tlen: _RealScalar, amp: _RealScalar, fall: _BoolScalar
    ) -> None:
        """Parameters:
        t0 is the start of Triangle, tlen is the duration, amp is the amplitude and fall indicates whether the Triangle is falling or rising.
        """

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected Triangle" if
        the bytes hold another class.
        """

class Rect(Envelope):
    """Rectangle envelope.

    ``amp`` on the half-open interval ``[t0, t0 + tlen)`` and 0 elsewhere: the
    start is inside, the end outside. Real-valued.

    Parameters
    ----------
    t0 : float
        Start of the rectangle (time unit).
    tlen : float
        Length (time unit); the envelope ends at ``t0 + tlen``. A zero or
        negative length is accepted and renders zeros.
    amp : float
        Amplitude, stored as float32.

    Examples
    --------
    >>> wc = WaveCache(1.0)
    >>> decode_envelope(Rect(2.3, 4.0, 0.5), wc)
    (2.0, array([0. , 0.5, 0.5, 0.5, 0.5, 0. ], dtype=float32))
    """

    def __init__(self, t0: _RealScalar, tlen: _RealScalar, amp: _RealScalar) -> None:
        """Parameters:
        t0 is the start of Rectangle, tlen is the duration, and amp is the amplitude.
        """

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected Rect" if
        the bytes hold another class.
        """

class Flattop(Envelope):
    """Rectangular envelope convolved with Gaussian kernel.

    ``amp * 0.5 * (erf(kl*(t - t0)) + erf(kr*(t0 + tlen - t)))`` with
    ``kl = 2*sqrt(ln 2)/w_left`` and ``kr = 2*sqrt(ln 2)/w_right``: a plateau
    of ``amp`` whose edges are smoothed by Gaussian kernels; for a plateau
    much longer than the widths the value is ``amp/2`` at ``t0`` and at
    ``t0 + tlen``. Real-valued.

    Parameters
    ----------
    t0 : float
        Time of the rising edge, the start of the rectangle (time unit). The
        envelope itself starts earlier, at ``t0 - 3*w_left``.
    tlen : float
        Length of the rectangle (time unit); the envelope ends at
        ``t0 + tlen + 3*w_right``.
    w_left : float
        Full width at half maximum of the kernel smoothing the rising edge.
    w_right : float
        Full width at half maximum of the kernel smoothing the falling edge.
    amp : float
        Amplitude, stored as float32 (the last parameter here, unlike the
        other shapes).

    Notes
    -----
    A zero kernel width gives a sharp edge; a sample exactly on such an edge
    is not finite.
    """

    def __init__(
        self,
        t0: _RealScalar,
        tlen: _RealScalar,
        w_left: _RealScalar,
        w_right: _RealScalar,
        amp: _RealScalar,
    ) -> None:
        """Parameters:
        t0 is the start of Rect, tlen is the duration, and amp is the amplitude.
        w_left(w_right) is the width of Gaussian kernel to convolve the left(right) edge of Rect.
        """

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected Flattop" if
        the bytes hold another class.
        """

class RippleRect(Envelope):
    """Rectangular envelope with ripples convolved with Gaussian kernel.

    The rectangle ``[t0, t0 + tlen)`` carrying
    ``(1 - ripple1 - ripple3) + ripple0*sin(pi*d/T) + ripple1*cos(pi*d/T)
    + ripple2*sin(2*pi*d/T) + ripple3*cos(2*pi*d/T)`` (``d`` the time from
    the middle of the rectangle, ``T = tlen``; 1 at the middle), convolved
    with a normalized Gaussian kernel and multiplied by ``amp``. Real-valued.

    Parameters
    ----------
    t0 : float
        Time of the rising edge (time unit); the envelope starts at
        ``t0 - 3*w``.
    tlen : float
        Length of the rectangle (time unit); the envelope ends at
        ``t0 + tlen + 3*w``. Zero makes the ripple terms non-finite.
    amp : float
        Amplitude, stored as float32 (third parameter, unlike :class:`Flattop`).
    w : float
        Full width at half maximum of the smoothing kernel (time unit); 0
        gives sharp edges.
    ripple0, ripple1, ripple2, ripple3 : float
        Weights of the sine and cosine ripples of one and two half periods
        across the plateau, in this order (dimensionless; quantized to 1e-5
        in the cache key).

    Notes
    -----
    With all ripples 0 the samples equal those of
    ``Flattop(t0, tlen, w, w, amp)`` to float32 precision.
    """

    def __init__(
        self,
        t0: _RealScalar,
        tlen: _RealScalar,
        amp: _RealScalar,
        w: _RealScalar,
        ripple0: _RealScalar,
        ripple1: _RealScalar,
        ripple2: _RealScalar,
        ripple3: _RealScalar,
    ) -> None:
        """Parameters:
        t0 is the start of Rect, tlen is the duration, and amp is the amplitude.
        ripple0, ripple1, ripple2, ripple3 describe the ripples of the Rect.
        w is the width of Gaussian kernel to convolve the Rect.
        """

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected RippleRect" if
        the bytes hold another class.
        """

class PowerSineCosine(Envelope):
    """Envelope with sin and cos power functions.

    ``amp * sin(b)**m * cos(b)**n`` with ``b = k*pi*(t - t0)/tlen + phase``.
    Real-valued; the formula is not masked, so samples rendered before
    ``t0`` or after ``t0 + tlen`` follow it too.

    Parameters
    ----------
    t0 : float
        Start of the pulse (time unit).
    tlen : float
        Length of the pulse (time unit, the ``T`` of the formula); the
        envelope ends at ``t0 + tlen``.
    amp : float
        Amplitude, stored as float32.
    m : int
        Power of the sine (32-bit signed).
    n : int
        Power of the cosine (32-bit signed). Negative powers give non-finite
        samples where the sine or cosine is 0.
    k : float
        Number of half periods over the length.
    phase : float
        Phase offset in radians. Unlike the DRAG shapes, it is part of the
        cached samples (quantized to 1e-8).

    Examples
    --------
    ``PowerSineCosine(0, T, 1, 1, 0, 1, 0)`` is ``sin(pi*t/T)``.
    """

    def __init__(
        self,
        t0: _RealScalar,
        tlen: _RealScalar,
        amp: _RealScalar,
        m: _IntScalar,
        n: _IntScalar,
        k: _RealScalar,
        phase: _RealScalar,
    ) -> None:
        """Parameters:
        t0 is the start, tlen is the duration, amp is the amplitude.
        Mathematical formula: amp * sin(k*pi*(t-t0)/T + phase)^m * cos(k*pi*(t-t0)/T + phase)^n with T = tlen.
        """

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected PowerSineCosine" if
        the bytes hold another class.
        """

class GaussianXPower(Envelope):
    """Gaussian envelope multiplied by x^m.

    ``amp * exp(-(t - t0)**2 / (2*sigma**2)) * (t - t0)**m`` with
    ``sigma = w / sqrt(8 ln 2)``; ``(t - t0)`` is in the time unit, so the
    values scale with the unit to the power ``m``. Real-valued.

    Parameters
    ----------
    t0 : float
        Centre (time unit).
    w : float
        Full width at half maximum of the Gaussian (time unit); the envelope
        spans ``[t0 - 3*w, t0 + 3*w]``.
    amp : float
        Amplitude, stored as float32.
    m : int
        Power of ``(t - t0)`` (32-bit signed). 0 gives the :class:`Gaussian`;
        a negative power makes the sample at ``t0`` non-finite.
    """

    def __init__(self, t0: _RealScalar, w: _RealScalar, amp: _RealScalar, m: _IntScalar) -> None:
        """Parameters:
        t0 is the center, w is the width at half maximum, amp is the amplitude.
        Mathematical formula: amp * Gaussian(t0, w) * (t - t0)^m
        """

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected GaussianXPower" if
        the bytes hold another class.
        """

class Custom(Envelope):
    """Custom envelope from arbitrary waveform data.

    The samples ``data[i]`` are placed at ``start + i*dt`` and joined by
    straight lines; the envelope is 0 before ``start`` and after the last
    data point. It spans ``[start, start + len(data)*dt]`` (the last data
    interval renders as 0), has amplitude 1 (scale it with ``*``) and is
    complex exactly when ``data`` has a complex dtype.

    Parameters
    ----------
    start : float
        Time of the first sample (time unit).
    dt : float
        Spacing of the data samples (time unit); positive and finite. It need
        not match the resolution of the cache that renders the envelope.
    data : numpy.ndarray
        1-D array of samples, copied (later changes to it do not reach the
        envelope). float32 and complex64 are stored as they are; float64 and
        complex128 are rounded to float32 parts; booleans, integers and other
        float or complex dtypes are converted by NumPy first.

    Raises
    ------
    RuntimeError
        ``"Custom envelope data must be a 1-D array."``,
        ``"Custom envelope data must not be empty."``,
        ``"Custom envelope dt must be positive."`` (also for NaN or infinite
        ``dt``), ``"Custom envelope data must be a numeric 1-D array."``
        (object, string, date or record dtypes), and ``"NDArray must be c
        contiguous. Warp the NDArray with np.ascontiguousarray"`` for a
        strided float32/float64/complex64/complex128 view.
    TypeError
        If ``data`` is not a NumPy array (a list, a scalar, ``None``).

    Notes
    -----
    The envelope is identified by the SHA-256 digest of ``dt``, the kind and
    the samples: ``repr()`` is ``"Custom_"`` followed by 64 hex digits, and
    Customs with equal ``dt`` and samples share cached renderings whatever
    their start.
    """

    def __init__(
        self, start: _RealScalar, dt: _RealScalar, data: npt.NDArray[np.number[Any] | np.bool_]
    ) -> None:
        """Custom envelope from arbitrary waveform.
        Parameters:
        start is the start time, dt is the sample interval of the input data, and data is a 1-D numeric array (float32/float64/complex64/complex128 and other integer or boolean dtypes are accepted via promotion).
        """

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected Custom" if
        the bytes hold another class.
        """

class MixExp(AbstractEnvelope):
    """The mixing oscillation ``exp(i*(-2*pi*df*t + phase))`` as an envelope.

    Complex-valued unit phasors over the span of the envelope it mixes. Every
    :class:`EnvMix` holds one; Python obtains a ``MixExp`` only from
    :func:`deserialization` or unpickling. It is an :class:`AbstractEnvelope`
    but, in Python, not an :class:`Envelope`. Has no public constructor.

    Notes
    -----
    Its phasor table is cached per (``df`` in quanta of 1e-5, duration in
    steps of 1e-8) and shared by every mixed pulse with that key; only the
    phase of the first sample is computed per rendering.
    """

    @overload
    def __mul__(self, other: _RealScalar) -> RealEnvProd: ...
    @overload
    def __mul__(self, other: _ComplexScalar) -> COMPLEXEnvProd: ...
    @overload
    def __rmul__(self, other: _RealScalar) -> RealEnvProd: ...
    @overload
    def __rmul__(self, other: _ComplexScalar) -> COMPLEXEnvProd: ...
    def __rshift__(self, other: _RealScalar) -> EnvShift: ...
    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected MixExp" if
        the bytes hold another class.
        """

class EnvMix(AbstractEnvelope):
    """An envelope multiplied by a :class:`MixExp`: a frequency-shifted envelope.

    Built by :func:`mix`; has no public constructor. Always complex, with the
    start and end of its operand. ``repr()`` reads ``"EnvMix(<operand>)"``.
    The samples are the operand's times ``exp(i*(-2*pi*df*t + phase))``, with
    ``t`` the absolute sample time (``dynamical=True``) or the time before
    the shifts applied above the mix (``dynamical=False``).
    """

    @overload
    def __mul__(self, other: _RealScalar) -> RealEnvProd: ...
    @overload
    def __mul__(self, other: _ComplexScalar) -> COMPLEXEnvProd: ...
    @overload
    def __rmul__(self, other: _RealScalar) -> RealEnvProd: ...
    @overload
    def __rmul__(self, other: _ComplexScalar) -> COMPLEXEnvProd: ...
    def __rshift__(self, other: _RealScalar) -> EnvShift: ...
    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected EnvMix" if
        the bytes hold another class.
        """

class EnvShift(AbstractEnvelope):
    """An envelope delayed in time.

    Built by ``env >> dt`` and :func:`align`; has no public
    constructor. Its start and end are the operand's plus the shift, it is
    complex when the operand is, and ``repr()`` reads
    ``"EnvShift(<operand>)"``. Shifting it again adds the amounts (float64).
    A shift that is a whole number of grid steps reuses the operand's cached
    samples; any other shift renders the operand for another grid phase.
    """

    @overload
    def __mul__(self, other: _RealScalar) -> RealEnvProd: ...
    @overload
    def __mul__(self, other: _ComplexScalar) -> COMPLEXEnvProd: ...
    @overload
    def __rmul__(self, other: _RealScalar) -> RealEnvProd: ...
    @overload
    def __rmul__(self, other: _ComplexScalar) -> COMPLEXEnvProd: ...
    def __rshift__(self, other: _RealScalar) -> EnvShift:
        """``shifted >> dt``: one :class:`EnvShift` by the sum of both shifts."""

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected EnvShift" if
        the bytes hold another class.
        """

class RealEnvProd(AbstractEnvelope):
    """An envelope multiplied by a real (float32) amplitude.

    Built by ``env * r`` with a real number, :func:`align` with real
    amplitudes, and :func:`mix`; has no public constructor. Start, end and
    :meth:`~AbstractEnvelope.is_complex` are the operand's (a real product
    over an :class:`EnvMix` is complex). ``repr()`` reads
    ``"EnvProd(<operand>)"``. Multiplying again merges the factors; shifting
    pushes the shift into the operand.
    """

    @overload
    def __mul__(self, other: _RealScalar) -> RealEnvProd: ...
    @overload
    def __mul__(self, other: _ComplexScalar) -> COMPLEXEnvProd: ...
    @overload
    def __rmul__(self, other: _RealScalar) -> RealEnvProd: ...
    @overload
    def __rmul__(self, other: _ComplexScalar) -> COMPLEXEnvProd: ...
    def __rshift__(self, other: _RealScalar) -> RealEnvProd:
        """``prod >> dt``: the same amplitude over the shifted operand."""

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected EnvProd<REAL>" if
        the bytes hold another class (a complex product included).
        """

class COMPLEXEnvProd(AbstractEnvelope):
    """An envelope multiplied by a complex amplitude (two float32 parts).

    Built by ``env * z`` with a complex number, :func:`align` with complex
    amplitudes, :func:`mix` and :func:`split`; has no public constructor.
    Always complex; start and end are the operand's. ``repr()`` reads
    ``"EnvProd(<operand>)"``. Multiplying again (by a real or complex number)
    merges into the amplitude; shifting pushes the shift into the operand.
    """

    def __mul__(self, other: _RealScalar | _ComplexScalar) -> COMPLEXEnvProd: ...
    def __rmul__(self, other: _RealScalar | _ComplexScalar) -> COMPLEXEnvProd: ...
    def __rshift__(self, other: _RealScalar) -> COMPLEXEnvProd:
        """``prod >> dt``: the same amplitude over the shifted operand."""

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected EnvProd<COMPLEX>" if
        the bytes hold another class (a real product included).
        """

class EnvSum(AbstractEnvelope):
    """A sum of envelopes (its terms), rendered into one buffer.

    Built by ``+``, ``+=``, :func:`align`, :func:`mix` and :func:`split`; has
    no public constructor. Terms keep the order in which they were added; the
    same envelope may occur several times. Sums are flat: adding a sum adds
    its terms.

    - :meth:`~AbstractEnvelope.start` / :meth:`~AbstractEnvelope.end`: the
      smallest start and largest end of the terms (both 0.0 for an empty sum).
    - :meth:`~AbstractEnvelope.is_complex`: true if any term is complex; then
      real terms are rendered into the real parts.
    - ``repr()``: ``"EnvSum(a, b, ...)"`` with the terms' names, ``"EnvSum()"``
      when empty.

    Rendering adds every term at its own place on the grid; overlapping terms
    add and gaps stay zero. Each distinct pulse is computed once per grid
    phase and cache, so long pulse trains cost little more than the adds.
    """

    def __iadd__(self, other: AbstractEnvelope) -> Self:  # type: ignore[misc,override]
        """``s += b``: appends the terms of ``b`` to this sum in place and returns it.

        Other sums built from this one earlier are not affected.
        """

    def __mul__(self, other: _RealScalar | _ComplexScalar) -> EnvSum:
        """``s * x``: a new :class:`EnvSum` with every term multiplied by ``x``."""

    def __rmul__(self, other: _RealScalar | _ComplexScalar) -> EnvSum:
        """``x * s``: same as ``s * x``."""

    def __rshift__(self, other: _RealScalar) -> EnvSum:
        """``s >> dt``: a new :class:`EnvSum` with every term shifted by ``dt``."""

    def __getstate__(self) -> bytes:
        """Pickle state: the bytes of :func:`serialization` of this envelope."""

    def __setstate__(self, state: bytes, /) -> None:
        """Restore from pickle state.

        Raises ``RuntimeError`` "Pickle deserialization failed: expected EnvSum" if
        the bytes hold another class.
        """

# ---------------------------------------------------------------------------
# Module functions
# ---------------------------------------------------------------------------

@overload
def decode_envelope(
    env: Gaussian | GaussianXPower | Rect | Triangle | Flattop | RippleRect | PowerSineCosine,
    wc: WaveCache,
) -> tuple[float, npt.NDArray[np.float32]]:
    """Render a real-valued shape; see the general form below. The wave is float32."""

@overload
def decode_envelope(
    env: GaussianDRAG | CosineDRAG | MixExp | EnvMix | COMPLEXEnvProd,
    wc: WaveCache,
) -> tuple[float, npt.NDArray[np.complex64]]:
    """Render an always-complex envelope; see the general form below. The wave is complex64."""

@overload
def decode_envelope(
    env: AbstractEnvelope, wc: WaveCache
) -> tuple[float, npt.NDArray[np.float32] | npt.NDArray[np.complex64]]:
    """Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer).
    Start and end are extracted from env.start() and env.end().

    Renders the whole envelope on the grid of ``wc``.

    Parameters
    ----------
    env : AbstractEnvelope
        Any envelope.
    wc : WaveCache
        Cache whose resolution is the sample spacing; keeps the rendered
        shapes for later calls.

    Returns
    -------
    start_time : float
        Time of ``wave[0]``; sample ``k`` lies at ``start_time + k*resolution``.
        For a start at or after 0 it is the last grid point at or before
        ``env.start()``; for a negative start the first grid point at or after
        it.
    wave : numpy.ndarray
        1-D, C-contiguous, writable array of dtype ``complex64`` if
        ``env.is_complex()`` else ``float32``. For a shape it holds
        ``round(duration/resolution) + 2`` samples; for a sum it spans all
        terms. It owns its buffer (no copy was made) and stays valid after
        ``env`` and ``wc`` are gone.

    Raises
    ------
    TypeError
        If ``env`` is not an envelope or ``wc`` not a :class:`WaveCache`
        (``None`` included).
    ValueError
        ``"Envelope duration gives an invalid sample count."`` for a shape
        whose duration is below -2.5 grid steps or NaN.
    RuntimeError
        For times too large to quantize (``"Envelope time is out of
        range."`` and similar) and other rendering failures.
    MemoryError
        If the samples cannot be allocated.

    Examples
    --------
    >>> decode_envelope(Rect(2.3, 4.0, 0.5), WaveCache(1.0))
    (2.0, array([0. , 0.5, 0.5, 0.5, 0.5, 0. ], dtype=float32))
    """

@overload
def decode_envelope(
    env: Gaussian | GaussianXPower | Rect | Triangle | Flattop | RippleRect | PowerSineCosine,
    wc: WaveCache,
    start: _RealScalar,
    end: _RealScalar,
) -> tuple[float, npt.NDArray[np.float32]]:
    """Render a real-valued shape into a time window; see the general form below. The wave is float32."""

@overload
def decode_envelope(
    env: GaussianDRAG | CosineDRAG | MixExp | EnvMix | COMPLEXEnvProd,
    wc: WaveCache,
    start: _RealScalar,
    end: _RealScalar,
) -> tuple[float, npt.NDArray[np.complex64]]:
    """Render an always-complex envelope into a time window; see the general form below. The wave is complex64."""

@overload
def decode_envelope(
    env: AbstractEnvelope, wc: WaveCache, start: _RealScalar, end: _RealScalar
) -> tuple[float, npt.NDArray[np.float32] | npt.NDArray[np.complex64]]:
    """Decodes the envelope and returns (start_time, wave) where wave is a numpy array (zero-copy view of the internal buffer).

    Renders the envelope and cuts or zero-pads it to the window
    ``[start, end)``.

    Parameters
    ----------
    env : AbstractEnvelope
        Any envelope.
    wc : WaveCache
        Cache whose resolution is the sample spacing.
    start : float
        First sample time of the window (time unit), rounded to the quantum
        1e-5 but not moved onto the grid.
    end : float
        End of the window (time unit, exclusive): the last sample kept lies
        one grid step before ``end``.

    Returns
    -------
    start_time : float
        ``start`` rounded to the quantum.
    wave : numpy.ndarray
        ``(end - start)/resolution`` samples for a window on the grid, at
        ``start_time + k*resolution``; zeros where the rendering does not
        reach. dtype, layout and ownership as in the form without a window.

    Raises
    ------
    RuntimeError
        ``"Input start > env.end()!"`` if ``start`` lies after the last
        rendered sample; ``"Input end < env.start()!"`` if the last kept
        sample lies before the first rendered one (checked after the start);
        ``"Input end < start: the decode window is negative."``;
        ``"Input start and end must be finite numbers."``;
        ``"Cannot cut an empty rendering to a time window."`` (an empty
        :class:`EnvSum`); and the rendering errors of the form without a
        window.
    TypeError, ValueError, MemoryError
        As in the form without a window.

    Examples
    --------
    >>> wc = WaveCache(1.0)
    >>> decode_envelope(Rect(2.3, 4.0, 0.5), wc, 3.0, 5.0)
    (3.0, array([0.5, 0.5], dtype=float32))
    """

def serialization(env: AbstractEnvelope) -> bytes:
    """Serializes the envelope to support pickle.dumps.

    Writes the whole graph under ``env`` in the persistent, little-endian
    byte format: a uint64 node count, the node payloads in depth-first
    pre-order, then the uint32 child indices. An envelope reached through
    several parents is written once. Equal graphs give equal bytes.

    Parameters
    ----------
    env : AbstractEnvelope
        Any envelope.

    Returns
    -------
    bytes
        The serialized graph; :func:`deserialization` rebuilds it.

    Raises
    ------
    TypeError
        If ``env`` is not an envelope.
    RuntimeError
        ``"Serialization might fail. Check the defined type of SVIT."`` for a
        graph of 2**32 - 1 nodes or more.
    """

def deserialization(serialized: bytes) -> AbstractEnvelope:
    """Rebuilds the envelope from serialized bytes; pickle.loads uses it.

    Rebuilds the envelope graph written by :func:`serialization`, with the
    same node structure and sharing, as objects of their own classes.

    Parameters
    ----------
    serialized : bytes
        Bytes of :func:`serialization` (``bytes`` only; bytes after the
        graph are ignored).

    Returns
    -------
    AbstractEnvelope
        The root envelope, an instance of its own class (e.g. :class:`EnvSum`).

    Raises
    ------
    TypeError
        If ``serialized`` is not a ``bytes`` object.
    RuntimeError
        ``"Unknown envelope type."`` for a type code above 14, the
        :class:`Custom` data errors for stored samples, and a message
        beginning with ``"Malformed serialized envelope"`` or ``"Serialized
        envelope"`` for truncated or inconsistent input.
    """

@overload
def align(env: AbstractEnvelope, dt: _RealArrayLike) -> EnvSum:
    """Fast alignment of the envelope to the given time shifts.

    Places a copy of ``env`` (by reference, not copied) at every shift, as one
    flat :class:`EnvSum`: ``env >> dt[0] + env >> dt[1] + ...`` without a
    Python loop. For a sum, each term is aligned in turn (term-major order).

    Parameters
    ----------
    env : AbstractEnvelope
        The envelope to repeat.
    dt : array_like of float
        Time shifts (time unit), converted to a float64 array; any number of
        dimensions, read in row-major order. Empty gives an empty sum.

    Returns
    -------
    EnvSum
        The shifted copies, in the order of ``dt``.

    Raises
    ------
    RuntimeError
        ``"NDArray must be c contiguous. Warp the NDArray with
        np.ascontiguousarray"`` for a non-contiguous float64 array.
    TypeError
        If ``env`` is not an envelope or ``dt`` cannot be converted.
    """

@overload
def align(env: AbstractEnvelope, dt: _RealArrayLike, amp: _RealArrayLike) -> EnvSum:
    """Fast alignment of the envelope to the given time shifts and real amplitudes.

    Term ``i`` is ``(env >> dt[i]) * amp[i]`` with ``amp[i]`` as float32
    (merged into an existing product's amplitude).

    Parameters
    ----------
    env : AbstractEnvelope
        The envelope to repeat.
    dt : array_like of float
        Time shifts (time unit), converted to float64.
    amp : array_like of real numbers
        Amplitudes, converted to float32; same number of elements as ``dt``.

    Returns
    -------
    EnvSum
        Real products (complex products where ``env`` holds some) over the
        shifted envelope, in the order of ``dt``.

    Raises
    ------
    RuntimeError
        ``"dt and amp must have the same size."``; the contiguity message for
        a non-contiguous ``dt`` or ``amp`` of the target dtype.
    TypeError
        If an argument cannot be converted.
    """

@overload
def align(env: AbstractEnvelope, dt: _RealArrayLike, amp: _ComplexArrayLike) -> EnvSum:
    """Fast alignment of the envelope to the given time shifts and complex amplitudes.

    Term ``i`` is ``(env >> dt[i]) * amp[i]`` with a complex ``amp[i]`` (two
    float32 parts). This form is used whenever ``amp`` holds complex values:
    a NumPy array of any complex dtype (converted to complex64), or a list or
    scalar with complex entries; the phases are kept.

    Parameters
    ----------
    env : AbstractEnvelope
        The envelope to repeat.
    dt : array_like of float
        Time shifts (time unit), converted to float64.
    amp : array_like of complex
        Complex amplitudes, converted to complex64; same number of elements
        as ``dt``.

    Returns
    -------
    EnvSum
        Complex products over the shifted envelope, in the order of ``dt``.

    Raises
    ------
    RuntimeError
        ``"dt and amp must have the same size."``; the contiguity message for
        a non-contiguous ``dt`` or ``amp`` of the target dtype.
    TypeError
        If an argument cannot be converted.

    Examples
    --------
    >>> import numpy as np
    >>> drag = GaussianDRAG(0.0, 6.0, 1.0, 0.3, 0.0, 0.0)
    >>> train = align(drag, np.arange(4) * 48.0, np.exp(1j * np.arange(4)))
    """

def split(env: AbstractEnvelope, starts: _RealArrayLike, ends: _RealArrayLike) -> list[AbstractEnvelope]:
    """Split env according to starts and ends.
    The provided starts and ends must have the same length; they need not be sorted.

    Distributes the terms of an :class:`EnvSum` (or ``env`` itself) over the
    closed time blocks ``[starts[i], ends[i]]``. No envelope is cut; a term
    is placed in every block that contains it.

    Parameters
    ----------
    env : AbstractEnvelope
        The envelope to distribute.
    starts, ends : array_like of float
        Block bounds (time unit), converted to float64 arrays of equal size.

    Returns
    -------
    list of AbstractEnvelope
        One envelope per block, in block order. With one block that contains
        ``env``: ``[env]`` itself. Otherwise each entry is an :class:`EnvSum`
        of the terms inside the block; an empty block holds a zero-length,
        zero-amplitude :class:`Rect` at its start. If ``env`` is complex,
        every entry is complex.

    Raises
    ------
    RuntimeError
        ``"starts and ends must have the same size."``;
        ``"Block can not cover the envelope!"`` (one block not containing
        ``env``); ``"Block can not cover the envelope! Block edge falls in
        env duration."``; ``"There is env not in any block!"``; the
        contiguity message for non-contiguous float64 arrays.
    TypeError
        If ``env`` is not an envelope or the bounds cannot be converted.
    """

@overload
def mix(
    env: EnvSum, df: _RealScalar, phase: _RealScalar, dynamical: _BoolScalar
) -> EnvSum:
    """Mix every term of a sum; see the general form below."""

@overload
def mix(
    env: RealEnvProd, df: _RealScalar, phase: _RealScalar, dynamical: _BoolScalar
) -> RealEnvProd:
    """Mix the operand of a real product (which stays a real product); see below."""

@overload
def mix(
    env: COMPLEXEnvProd, df: _RealScalar, phase: _RealScalar, dynamical: _BoolScalar
) -> COMPLEXEnvProd:
    """Mix the operand of a complex product; see the general form below."""

@overload
def mix(
    env: Envelope | MixExp | EnvShift | EnvMix,
    df: _RealScalar,
    phase: _RealScalar,
    dynamical: _BoolScalar,
) -> EnvMix:
    """Mix a shape, shift or mix into a new :class:`EnvMix`; see the general form below."""

@overload
def mix(
    env: AbstractEnvelope, df: _RealScalar, phase: _RealScalar, dynamical: _BoolScalar
) -> AbstractEnvelope:
    """Fast mixing of the envelope by the given df and phase.
    dynamical=True: the oscillation's time is the absolute time t (env * exp(i * (-2 * pi * df * t + phase))).
    dynamical=False: its time starts at the shift dt of a later env >> dt (env * exp(i * (-2 * pi * df * (t - dt) + phase))).

    Multiplies ``env`` by ``exp(i*(-2*pi*df*t + phase))``, pushing the mix
    below sums and products so that every term gets an :class:`EnvMix` of its
    own (whose phasor table is cached per duration and ``df``).

    Parameters
    ----------
    env : AbstractEnvelope
        Any envelope; it is not changed.
    df : float
        Frequency offset in cycles per time unit.
    phase : float
        Phase in radians.
    dynamical : bool
        True: ``t`` is the absolute sample time. False: ``t`` is the time
        before shifts applied to the result later (``mixed >> dt``), so the
        phase travels with the pulse. Shifts already inside ``env`` (as
        :func:`align` makes) count as the pulse's own time in both cases.

    Returns
    -------
    AbstractEnvelope
        :class:`EnvSum` of mixed terms for a sum; a product of the same kind
        and amplitude over the mixed operand for a product; otherwise a new
        :class:`EnvMix`. Complex (apart from an empty sum).

    Raises
    ------
    TypeError
        If ``env`` is not an envelope or an argument has the wrong type.
    RuntimeError
        ``"Envelope graph is nested too deeply (more than 1000 levels)."``
        when mixing an already deeply nested mix.
    """
