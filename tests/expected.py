"""What razeni prints and how it takes its answers, for the tests to compare
with: the prompts and the header, a table's rule, the answer grammar and the
draws of a run. The process tests and docs.py take them from here."""

import ctypes
import ctypes.util
import re

PROMPT_COUNT = "Zadej pocet prvku:"
PROMPT_BOUNDS = "Zadej dolni a horni mez:"
HEADER = "Neserazene Serazene"
INT32 = (-2**31, 2**31 - 1)

# A row as a reader sees it; row() gives the exact bytes.
ROW = re.compile(r"^ *-?\d+\t *-?\d+$")


def row(x, y):
    """One row, "%5d\\t%5d", without its line end."""
    return "%5d\t%5d" % (x, y)


def table_problem(rows, bounds=None):
    """What is wrong with a table's rows, in words naming the routine that
    makes them, or None: each row two numbers as "%5d\\t%5d" writes them,
    the right column the left one sorted from the largest, and with bounds
    (n, d, h) n rows of values from d to h."""
    for k, line in enumerate(rows):
        if not ROW.match(line) or line != row(*map(int, line.split("\t"))):
            return f"row {k + 1} '{line}' is not a row \"%5d\\t%5d\" (tisk)"
    left, right = ([int(line.split("\t")[i]) for line in rows] for i in (0, 1))
    if right != sorted(left, reverse=True):
        return "the right column is not the left one sorted from the largest (serad)"
    if bounds and len(left) != bounds[0]:
        return f"the table has {len(left)} rows, not {bounds[0]} (tisk)"
    outside = [x for x in left if bounds and not bounds[1] <= x <= bounds[2]]
    return f"{outside[0]} lies outside {bounds[1]} to {bounds[2]} (generuj)" if outside else None


def number(word):
    """The word as razeni takes it: a decimal integer within 32 bits with an
    optional sign, or None for any other word."""
    if word is None or not re.fullmatch(r"[+-]?\d+", word):
        return None
    # Leading zeros may run to millions, more than int() takes.
    digits = word.lstrip("+-").lstrip("0") or "0"
    value = None if len(digits) > 10 else -int(digits) if word[0] == "-" else int(digits)
    return value if value is not None and INT32[0] <= value <= INT32[1] else None


def answers(words):
    """(n, d, h) as razeni takes them from these words, or None: a word that
    is no 32-bit integer is refused, and at the bounds it takes the lower
    bound read before it along; refused answers are asked for again."""
    words = iter(words)
    n = next((x for x in map(number, words) if x is not None and 1 <= x <= 500), None)
    for word in words if n is not None else ():
        d = number(word)
        h = None if d is None else number(next(words, None))
        if h is not None and d < h:
            return n, d, h
    return None


_libc = ctypes.CDLL(ctypes.util.find_library("c"))
_libc.time.restype = ctypes.c_long
_libc.time.argtypes = [ctypes.c_void_p]


def c_time():
    """The second as the C library's time() has it, which the program reads:
    Python's own clock may run a moment ahead of it at the edge of a second."""
    return _libc.time(None)


def draws(t, n, d, h, windows=False):
    """The values of a run seeded with second t: the C library's srand and
    rand here, or the Windows C library's generator."""
    span = h - d + 1
    if windows:
        # A linear congruential generator, RAND_MAX 32767.
        state, values = t & 0xFFFFFFFF, []
        for _ in range(n):
            state = (state * 214013 + 2531011) & 0xFFFFFFFF
            values.append(d + ((state >> 16) & 0x7FFF) % span)
        return values
    _libc.srand(ctypes.c_uint(t & 0xFFFFFFFF))
    return [d + _libc.rand() % span for _ in range(n)]
