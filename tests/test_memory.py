"""The program whose heap is watched (counted_heap.cpp): a heap with no room
for the first or the second array gives the notice and no table, and every
block that the program obtains it releases, on every path."""

import pytest

from rules import PROMPT_BOUNDS, PROMPT_COUNT, differs

PROMPTS = f"{PROMPT_COUNT}\n{PROMPT_BOUNDS}\n"


def run(program, **environment):
    r, _ = program.run(b"5\n1 10\n", env=environment)
    assert not r.timed_out, "the program hung"
    return r


@pytest.mark.parametrize("allocation", ["1", "2"], ids=["first_array", "second_array"])
def test_no_room_fails_with_a_notice_and_no_table(program, allocation):
    r = run(program, RAZENI_FAIL_ALLOCATION=allocation)
    want = (1, PROMPTS, "razeni: pro pole neni dost pameti\n")
    got = (r.status, r.out, r.err)
    assert got == want, differs("the status, output and error", got, want)


def test_a_run_releases_both_arrays(program):
    r = run(program)
    assert r.err == "", f"standard error holds {r.err!r}"
    assert r.status == 0, f"it ended with status {r.status}"
    start = PROMPTS + "Neserazene Serazene\n"
    assert r.out.startswith(start), differs("the output", r.out, start)


@pytest.mark.parametrize("block, array", [("1", "the first array (p_a)"),
                                          ("2", "the second array (p_b)")],
                         ids=["first_array", "second_array"])
def test_the_check_names_a_block_never_released(program, block, array):
    r = run(program, RAZENI_KEEP_BLOCK=block)
    want = f"heap check: the block of {array} was never released by uvolni\n"
    assert r.err == want, differs("standard error", r.err, want)
