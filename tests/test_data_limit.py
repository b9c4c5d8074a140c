"""The program under real limits on its data segment, from 32 KiB, where no
build starts, to 1 MiB, where every build runs, in steps of a 4 KiB page:
wherever a limit lets it write its first prompt, it prints the whole table
and ends 0, or says that the arrays have no room and ends 1. Nothing else:
no abort, no signal, no table cut short.

In a program linked against the shared runtime, some limit lets it start
but leaves no room for the arrays. A static program's C library starts with
more room in its heap than the arrays take, so there (--static) the limits
that let it start all give the table."""

from rules import HEADER, PROMPT_BOUNDS, PROMPT_COUNT, table_problem

PROMPTS = f"{PROMPT_COUNT}\n{PROMPT_BOUNDS}\n"
NOTICE = "razeni: pro pole neni dost pameti\n"


def problem_of(r):
    """What is wrong with a run under a limit, in words, or None."""
    if r.timed_out:
        return "the program hung"
    if not r.out:
        # Too little for the program to start: it ends before it can say
        # anything, which the manual describes.
        return None if r.status != 0 else "it printed nothing and ended with status 0"
    if not r.out.startswith(PROMPTS):
        return "the prompts did not come as asked"
    if r.status == 0:
        head, _, rows = r.out[len(PROMPTS):].partition("\n")
        if head != HEADER:
            return "the header is missing"
        *rows, rest = rows.split("\n")
        if rest:
            return f"the table ends inside row {len(rows) + 1}"
        problem, _ = table_problem(rows, (500, 1, 10))
        said = f"it printed the table and ended 0, but said {r.err!r}" if r.err else None
        return problem or said
    if r.status == 1 and r.out == PROMPTS and r.err == NOTICE:
        return None
    return (f"it ended with status {r.status} (signal {r.signal}), neither with the table nor "
            f"with just the notice, saying {r.err[:200]!r}")


def test_each_limit_gives_the_table_or_the_notice(program):
    wrong, tables, notices = [], 0, 0
    limits = range(32, 1025, 4)
    for kib in limits:
        r, _ = program.run(b"500 1 10\n", data_limit=kib * 1024)
        problem = problem_of(r)
        if problem:
            wrong.append(f"at a data limit of {kib} KiB, {problem}")
        elif r.out:
            tables += r.status == 0
            notices += r.status == 1
    assert not wrong, f"{wrong[0]}; {len(wrong)} of {len(limits)} limits went wrong"
    # The outcomes lie inside the sweep, or it tested too little.
    assert tables, "no limit let the program print its table"
    assert program.static or notices, "no limit let the program start without room for its arrays"
