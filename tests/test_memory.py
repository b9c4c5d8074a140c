"""The program whose heap is watched (counted_heap.cpp): a heap with no room
for either array gives the notice and no table, every block that the program
obtains it releases, on every path, and nothing writes past a block's end."""

import pytest

from expected import HEADER, PROMPT_BOUNDS, PROMPT_COUNT

PROMPTS = f"{PROMPT_COUNT}\n{PROMPT_BOUNDS}\n"
ARRAYS = {"first_array": ("1", "the first array (p_a)"), "second_array": ("2", "the second array (p_b)")}


def run(program, **environment):
    r, _ = program.run(b"5\n1 10\n", env=environment)
    assert not r.timed_out, "the program hung"
    return r


@pytest.mark.parametrize("block, _", ARRAYS.values(), ids=ARRAYS)
def test_no_room_fails_with_a_notice_and_no_table(program, block, _):
    r = run(program, RAZENI_FAIL_ALLOCATION=block)
    assert (r.status, r.out, r.err) == (1, PROMPTS, "razeni: pro pole neni dost pameti\n")


def test_a_run_releases_both_arrays_and_writes_within_them(program):
    r = run(program)
    assert r.err == ""
    assert r.status == 0, r.ending()
    assert r.out.startswith(PROMPTS + HEADER + "\n")


@pytest.mark.parametrize("block, array", ARRAYS.values(), ids=ARRAYS)
def test_the_check_names_a_block_never_released(program, block, array):
    r = run(program, RAZENI_KEEP_BLOCK=block)
    assert r.err == f"heap check: the block of {array} was never released by uvolni\n"


@pytest.mark.parametrize("block, array", ARRAYS.values(), ids=ARRAYS)
def test_the_check_names_a_write_past_the_end(program, block, array):
    r = run(program, RAZENI_SHORT_BLOCK=block)
    assert r.err == (f"heap check: something wrote past the end of the block of {array}, "
                     "16 bytes: does vyroba_1D_pole ask for n integers, and does every loop "
                     "stop before n?\n")
