"""Runs auditwheel for wheels of another architecture than this machine's.

    python tools/wheel/auditwheel_for.py ARCH repair --plat manylinux_2_28_ARCH ...

auditwheel analyses and repairs a wheel by the wheel's own architecture, but
offers on its command line only the platform tags of the machine it runs on;
this makes it offer those of ARCH.
"""
import platform
import sys

arch = sys.argv[1]
platform.machine = lambda: arch

from auditwheel.main import main  # noqa: E402

sys.argv = ["auditwheel", *sys.argv[2:]]
sys.exit(main())
