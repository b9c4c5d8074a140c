"""The program under real limits on its data segment, from 32 KiB, where no
build starts, to 1 MiB, where every build runs, in steps of a 4 KiB page:
wherever a limit lets it write its first prompt, it prints the whole table
and ends 0, or says that the arrays have no room and ends 1. Nothing else:
no abort, no signal, no table cut short. In a program linked against the
shared runtime, some limit lets it start but leaves no room for the arrays;
a static program's C library starts with more room in its heap than the
arrays take, so there (--static) the limits that let it start all give the
table."""

from expected import HEADER, PROMPT_BOUNDS, PROMPT_COUNT, table_problem

PROMPTS = f"{PROMPT_COUNT}\n{PROMPT_BOUNDS}\n"


def problem_of(r):
    """What is wrong with a run under a limit, in words, or None. Too little
    for the program to start ends it before it can say anything, which the
    manual describes."""
    if not r.out:
        return None if r.status != 0 and not r.timed_out else r.ending() + ", printing nothing"
    if r.status == 1 and (r.out, r.err) == (PROMPTS, "razeni: pro pole neni dost pameti\n"):
        return None
    rows = r.out[len(PROMPTS + HEADER) + 1:].split("\n")
    if r.status != 0 or not r.out.startswith(PROMPTS + HEADER + "\n") or rows.pop() or r.err:
        return f"{r.ending()}, neither with the table nor just the notice, saying {r.err[:200]!r}"
    return table_problem(rows, (500, 1, 10))


def test_each_limit_gives_the_table_or_the_notice(program):
    wrong, endings = [], set()
    limits = range(32, 1025, 4)
    for kib in limits:
        r, _ = program.run(b"500 1 10\n", data_limit=kib * 1024)
        problem = problem_of(r)
        if problem:
            wrong.append(f"at a data limit of {kib} KiB, {problem}")
        elif r.out:
            endings.add(r.status)
    assert not wrong, f"{wrong[0]}; {len(wrong)} of {len(limits)} limits went wrong"
    # The outcomes lie inside the sweep, or it tested too little.
    assert 0 in endings, "no limit let the program print its table"
    assert program.static or 1 in endings, "no limit let it start without room for its arrays"
