"""The program under test, from the command line: --program once for each
word of the command that starts it, --windows for a Windows build, --static
for a program that links its runtime statically."""

import pytest

import process
import rules


def pytest_addoption(parser):
    parser.addoption("--program", action="append", default=[])
    parser.addoption("--windows", action="store_true")
    parser.addoption("--static", action="store_true")


class Program:
    def __init__(self, command, windows, static):
        self.command = command
        self.windows = windows
        self.static = static
        self.eol = "\r\n" if windows else "\n"
        # Under Wine the program reads a finer clock than the C library's
        # time() here, which may be a moment behind it, so there a run may
        # fall a second either side.
        self.slack = 1 if windows else 0

    def lines(self, *texts):
        return "".join(t + self.eol for t in texts)

    def run(self, stdin=b"", stdout=process.PIPE, args=(), **options):
        """A run, and the seconds it may have read. A run under Wine that ends
        with a status other than 0 and nothing written at all, which the
        program never does, is a Wine that failed to start it, seen on a
        freshly booted prefix; so is Wine's loader failing its own assertion
        at exit, seen under load. Either is tried once more, with a note."""
        for attempt in (1, 2):
            before = rules.c_time()
            result = process.run(self.command + list(args), stdin, stdout, **options)
            seconds = range(before - self.slack, rules.c_time() + self.slack + 1)
            wine_failed = "Inconsistency detected by ld.so" in result.err or (
                result.status != 0 and not result.out and not result.err)
            if not (self.windows and not result.timed_out and wine_failed and attempt == 1):
                return result, seconds
            print(f"note: Wine ended with status {result.status}, having failed itself; "
                  "running it once more")

    def draws(self, t, n, d, h):
        return rules.draws(t, n, d, h, self.windows)


@pytest.fixture(scope="session")
def program(request):
    command = request.config.getoption("--program")
    if not command:
        pytest.exit("usage: pytest ... --program=WORD [--program=WORD...] [--windows] [--static]",
                    returncode=2)
    return Program(command, request.config.getoption("--windows"),
                   request.config.getoption("--static"))
