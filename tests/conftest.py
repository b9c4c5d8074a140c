"""The program under test, from the command line: --program once for each
word of the command that starts it, --windows for a Windows build, --static
for a program that links its runtime statically. A session whose every case
was skipped ends with status 77, which CTest counts as skipped."""

import pytest

import expected
import process


def pytest_addoption(parser):
    parser.addoption("--program", action="append", default=[])
    parser.addoption("--windows", action="store_true")
    parser.addoption("--static", action="store_true")


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if exitstatus == 0 and reporter and reporter.stats.get("skipped") and \
            not reporter.stats.get("passed"):
        session.exitstatus = 77


class Program:
    def __init__(self, command, windows, static):
        self.command, self.windows, self.static = command, windows, static
        self.eol = "\r\n" if windows else "\n"

    def lines(self, *texts):
        return "".join(t + self.eol for t in texts)

    def run(self, stdin=b"", stdout=process.PIPE, args=(), **options):
        """A run, and the seconds it may have read. Under Wine the program
        reads a finer clock than the C library's time() here, so a run may
        fall a second either side. A run under Wine that ends with a status
        other than 0 and nothing written, which the program never does, is a
        Wine that failed to start it, seen on a fresh prefix; so is Wine's
        loader failing its own assertion at exit, seen under load. Either is
        tried once more, with a note."""
        slack = 1 if self.windows else 0
        for attempt in (1, 2):
            before = expected.c_time()
            r = process.run(self.command + list(args), stdin, stdout, **options)
            seconds = range(before - slack, expected.c_time() + slack + 1)
            wine_failed = "Inconsistency detected by ld.so" in r.err or (
                r.status != 0 and not r.out and not r.err)
            if not (self.windows and not r.timed_out and wine_failed and attempt == 1):
                return r, seconds
            print(f"note: Wine ended with status {r.status}, having failed itself; once more")

    def draws(self, t, n, d, h):
        return expected.draws(t, n, d, h, self.windows)


@pytest.fixture(scope="session")
def program(request):
    command = request.config.getoption("--program")
    if not command:
        pytest.exit("usage: pytest ... --program=WORD [--program=WORD...] [--windows] [--static]",
                    returncode=2)
    return Program(command, request.config.getoption("--windows"),
                   request.config.getoption("--static"))
