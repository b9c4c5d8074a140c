"""The program as a user or a script drives it: through pipes, a terminal
that hangs up, files with a size limit, /dev/full and a close of standard
output that fails, on every distinct build: the build's own, each Windows
build under Wine, a copy as users get it. Output, notices and status are
compared exactly, the table with what the C library draws in the run's
second. The routines' own tests run first, so a failure here names what
only a whole run shows, most often main's wiring (src/main.cpp)."""

import errno
import os
from collections import namedtuple

import pytest

import process as pr
from expected import HEADER, PROMPT_BOUNDS, PROMPT_COUNT, answers, row, table_problem

MIN, MAX = -2**31, 2**31 - 1


# A completed run: the answers taken, and how often each prompt came.
Done = namedtuple("Done", "n d h count_prompts bounds_prompts", defaults=(1, 1))


def prompts(p, count_prompts, bounds_prompts):
    return p.lines(*[PROMPT_COUNT] * count_prompts, *[PROMPT_BOUNDS] * bounds_prompts)


def whole_output(p, done, t):
    """All that a run started in second t writes to standard output."""
    values = p.draws(t, done.n, done.d, done.h)
    rows = [row(x, y) for x, y in zip(values, sorted(values, reverse=True))]
    return prompts(p, done.count_prompts, done.bounds_prompts) + p.lines(HEADER, *rows)


def is_start_of_run(p, out, done, length, seconds):
    """Whether out is the first length bytes (None: all) of a run's output."""
    return any(out == whole_output(p, done, t)[:length] for t in seconds)


def check_run(p, r, seconds, done, err=""):
    """A run that printed its prompts, the header and the table of the
    run's second, with err on standard error."""
    assert r.missing_prompt is None, f"it waited for input before the prompt " \
        f"{r.missing_prompt!r} (zeptej_se_na_*); its output ends {r.out[-200:]!r}"
    assert r.status == 0, f"{r.ending()}, saying {r.err[:300]!r}"
    start = prompts(p, done.count_prompts, done.bounds_prompts) + p.lines(HEADER)
    assert r.out[:len(start)] == start, "not the prompts (zeptej_se_na_*), then the header (tisk)"
    *rows, rest = r.out[len(start):].split(p.eol)
    assert rest == "", "the last row has no line end (tisk)"
    drawn = [p.draws(t, done.n, done.d, done.h) for t in seconds]
    problem = table_problem(rows, (done.n, done.d, done.h))
    left, right = ([int(line.split("\t")[i]) for line in rows] for i in (0, 1)) if \
        problem is None or "(serad)" in problem else ([], [])
    if problem and right in drawn and left == sorted(right, reverse=True):
        problem = ("the left column is sorted and the right one holds the draws: are tisk's "
                   "arrays given the other way round? (src/main.cpp)")
    if problem:
        pytest.fail(problem)
    assert left in drawn, "the left column is not what the C library draws in the run's " \
        "second: does main give generuj p_a, n and the bounds as read?"
    assert r.err == err


def notices(p, words):
    return p.lines(*(f'razeni: "{w}" neni cele cislo od -2147483648 do 2147483647, '
                     "zadej odpoved znovu" for w in words))


A, ZEROS = "a" * 39, "0" * 1000000
BAD_WORDS = ["5abc", "3.5", "0x10", "1,10", "-", "+", "-+5", "5-", "99999999999", "2147483648",
             "-2147483649", "4294967301", "-21474836480"]
SUCCESSES = {  # id: (input, the run, the words refused)
    "typical": ("5\n1 10\n", Done(5, 1, 10), []),
    "counts_out_of_range_ask_again": ("0\n-3\n501\n1\n0 1\n", Done(1, 0, 1, 4), []),
    "largest_count": ("500\n-10 -1\n", Done(500, -10, -1), []),
    "bad_bounds_ask_only_for_bounds": ("3\n5 5\n10 1\n-10 -1\n", Done(3, -10, -1, 1, 3), []),
    "one_line_answers_both": ("5 1 10\n", Done(5, 1, 10), []),
    "bounds_on_two_lines": ("4\n1\n10\n", Done(4, 1, 10), []),
    "refused_count_then_rest_of_line": ("0 5\n1 10\n", Done(5, 1, 10, 2), []),
    "plus_sign": ("+7\n1 10\n", Done(7, 1, 10), []),
    "signs_and_leading_zeros": ("+0005\n-0 +01\n", Done(5, 0, 1), []),
    "every_kind_of_white_space": ("\t\v\f\r\n5\r\n1\t10", Done(5, 1, 10), []),
    "full_32_bit_span": ("500\n-2147483648 2147483647\n", Done(500, MIN, MAX), []),
    "lowest_bounds": ("9\n-2147483648 -2147483647\n", Done(9, MIN, MIN + 1), []),
    "highest_bounds": ("9\n2147483646 2147483647\n", Done(9, MAX - 1, MAX), []),
    "wide_values": ("50\n-99999 999999\n", Done(50, -99999, 999999), []),
    "a_million_leading_zeros": (ZEROS + "5\n1 10\n", Done(5, 1, 10), []),
    "signed_words_with_a_million_leading_zeros": (f"+{ZEROS}5\n-{ZEROS}1 +{ZEROS}9\n",
                                                  Done(5, -1, 9), []),
    "word_instead_of_count": ("abc\n5\n1 10\n", Done(5, 1, 10, 2), ["abc"]),
    "every_kind_of_bad_word": (" ".join(BAD_WORDS) + " 5\n1 10\n", Done(5, 1, 10, 14),
                               BAD_WORDS),
    "bad_upper_bound_drops_lower": ("5\n1 abc\n2 10\n", Done(5, 2, 10, 1, 2), ["abc"]),
    "bad_lower_bound": ("5\nx 1 10\n", Done(5, 1, 10, 1, 2), ["x"]),
    "control_characters_not_echoed": ("a\x1b[31mb\n5\n1 10\n", Done(5, 1, 10, 2), ["a?[31mb"]),
    # The bytes on either side of the printable range; 0x20 ends a word.
    "edges_of_printable_ascii": ("\x1f!~\x7f\n5\n1 10\n", Done(5, 1, 10, 2), ["?!~?"]),
    "utf8_letter_one_mark_a_byte": ("p\xc5\x99i\n5\n1 10\n", Done(5, 1, 10, 2), ["p??i"]),
    "words_of_40_and_41_characters": (f"{A}b {'c' * 40}d\n5\n1 10\n", Done(5, 1, 10, 3),
                                      [A + "b", "c" * 40 + "..."]),
    "long_word_shortened": ("9" * 1000000 + "\n5\n1 10\n", Done(5, 1, 10, 2), ["9" * 40 + "..."]),
    "long_negative_word": ("-" + "9" * 9999 + "\n5\n1 10\n", Done(5, 1, 10, 2), ["-" + "9" * 39 + "..."]),
}


@pytest.mark.parametrize("given, done, refused", SUCCESSES.values(), ids=SUCCESSES)
def test_prints_the_table_and_names_every_refused_word(program, given, done, refused):
    r, seconds = program.run(given.encode("latin-1"))
    check_run(program, r, seconds, done, notices(program, refused))
    # The grammar with which docs.py reads the documents' answers agrees.
    assert answers(given.split()) == (done.n, done.d, done.h)


PROMPT, ENDED = "vyzvu nelze zapsat na vystup", "vstup skoncil driv, nez prisla odpoved"
READ, WRITE = "chyba pri cteni vstupu", "tabulku nelze zapsat na vystup"


# A run that cannot finish: its input and output, the prompts written, its
# one closing notice (without "razeni: ") and the errno whose reason follows
# it; the words refused, an errno for the close of standard output, why a
# Windows build cannot run it, and the run that was cut off in its table.
Failure = namedtuple("Failure", "stdin stdout count_prompts bounds_prompts notice code refused "
                     "close_fails posix_only cut", defaults=(0, (), 0, None, None))


def cut(stdin, limit, n):
    return Failure(stdin, pr.SizeLimit(limit), 0, 0, WRITE, errno.EFBIG, cut=Done(n, 1, 10))


def close_fails(code):
    """Everything went out, and only the close of standard output fails, as
    on a file system that reports its errors there (NFS, a full quota). What
    Wine does is told in doc/developing.md ("Wine is not Windows")."""
    return Failure(b"5\n1 10\n", pr.PIPE, 0, 0, WRITE, code, close_fails=code, cut=Done(5, 1, 10),
                   posix_only="under Wine the close of standard output never reaches "
                              "descriptor 1, which is the only close that the test can make fail")


FAILURES = {
    "output_is_full": Failure(b"5\n1 10\n", pr.DEV_FULL, 0, 0, PROMPT, errno.ENOSPC),
    "first_prompt_cut_off": Failure(b"5\n1 10\n", pr.SizeLimit(10), 1, 0, PROMPT, errno.EFBIG),
    "second_prompt_cut_off": Failure(b"5\n1 10\n", pr.SizeLimit(30), 1, 1, PROMPT, errno.EFBIG),
    "table_cut_off": cut(b"500\n1 10\n", 1000, 500),
    # 340 rows of 12 bytes are one block, which overfills the C library's
    # 4096-byte buffer: the write that fails is the last one, and it leaves
    # nothing for the close to fail on. Only the stream's error flag tells.
    "table_cut_off_in_its_last_write": cut(b"340\n1 10\n", 1000, 340),
    # The whole table waits in the C library's buffer: only the close fails.
    "table_cut_off_at_the_close": cut(b"5\n1 10\n", 100, 5),
    "input_closed": Failure(pr.CLOSED, pr.PIPE, 1, 0, READ, errno.EBADF),
    "terminal_hangs_up_in_a_word": Failure(
        pr.Terminal(b"5"), pr.PIPE, 1, 0, READ, errno.EIO, posix_only="Windows has no terminal "
        "that hangs up; under Wine the hang-up reads as the end of the input"),
    "input_is_a_folder": Failure(pr.FromPath("/"), pr.PIPE, 1, 0, READ, errno.EISDIR),
    "input_empty": Failure(b"", pr.PIPE, 1, 0, ENDED),
    "input_only_white_space": Failure(b" \n\t\n", pr.PIPE, 1, 0, ENDED),
    "input_ends_after_refused_counts": Failure(b"0\n0\n", pr.PIPE, 3, 0, ENDED),
    "input_ends_after_a_bad_word": Failure(b"abc", pr.PIPE, 2, 0, ENDED, refused=("abc",)),
    "input_ends_before_the_bounds": Failure(b"5", pr.PIPE, 1, 1, ENDED),
    "input_ends_after_one_bound": Failure(b"5\n1\n", pr.PIPE, 1, 1, ENDED),
    "input_ends_after_refused_bounds": Failure(b"5\n3 3\n", pr.PIPE, 1, 2, ENDED),
    "close_fails_with_eio": close_fails(errno.EIO),
    "close_fails_with_enospc": close_fails(errno.ENOSPC),
    "close_fails_with_edquot": close_fails(errno.EDQUOT),
}


def notice_problem(p, err, start, code):
    """What is wrong with standard error, or None when it holds just the
    notice that starts with start, then the C library's reason for code."""
    if code == 0 or not p.windows:
        want = p.lines(start + (f": {os.strerror(code)}" if code else ""))
        return None if err == want else f"standard error holds {err!r}, not {want!r}"
    # The Windows C library words its reasons in its own way: one line.
    reason = err[len(start) + 2:-len(p.eol)]
    return None if err.startswith(start + ": ") and err.endswith(p.eol) and reason and not \
        set("\r\n") & set(reason) else f"standard error holds {err!r}, not '{start}: <a reason>'"


@pytest.mark.parametrize("case", FAILURES.values(), ids=FAILURES)
def test_ends_with_one_notice_that_names_the_reason(program, case):
    if program.windows and case.posix_only:
        pytest.skip(case.posix_only)
    r, seconds = program.run(case.stdin, case.stdout, close_fails=case.close_fails)
    assert r.status == 1, f"{r.ending()}, not with status 1, saying {r.err[:300]!r}"
    # A file that may not grow past its limit holds the output up to it.
    length = case.stdout.limit if isinstance(case.stdout, pr.SizeLimit) else None
    if case.cut:
        assert is_start_of_run(program, r.out, case.cut, length, seconds), r.out[:300]
    else:
        assert r.out == prompts(program, case.count_prompts, case.bounds_prompts)[:length]
    assert notice_problem(program, r.err, notices(program, case.refused) + "razeni: " +
                          case.notice, case.code) is None


def test_output_cut_anywhere_is_a_failure(program):
    """Wherever standard output stops taking bytes, the run fails and says so:
    a file-size limit around every line end of the prompts and the header,
    where the notice changes, every multiple of 512 bytes, where buffers end,
    and every 61 bytes of the table; a one-page pipe whose reader leaves in
    the table with more than a page to come. A cut at the very end loses
    nothing: that run succeeds. A failure names the first cut that went wrong."""
    done = Done(500, 1, 10)
    ends = [0, len(program.lines(PROMPT_COUNT)), len(prompts(program, 1, 1))]
    ends.append(ends[2] + len(program.lines(HEADER)))
    total = len(whole_output(program, done, 0))
    limits = {total - 1, total} | set(range(ends[3], total, 61)) | \
        {k + e for k in ends + list(range(512, total, 512)) for e in (-1, 0, 1) if k + e >= 0}
    cuts = [(pr.SizeLimit(k), k, f"a file-size limit of {k} bytes") for k in sorted(limits)]
    # A reader that left within the prompts might go before or after the
    # second one is written, a race that decides the notice.
    cuts += [(pr.LeavingReader(k), k, f"a reader that leaves after {k} bytes")
             for k in [*range(ends[2], total - pr.PAGE, 199), total]]
    wrong = []
    for stdout, written, what in cuts:
        r, seconds = program.run(b"500 1 10\n", stdout, ignore_sigpipe=True)
        code = errno.EFBIG if isinstance(stdout, pr.SizeLimit) else errno.EPIPE
        problem = f"the output is not the first {written} bytes of the run's own" if not \
            is_start_of_run(program, r.out, done, written, seconds) else \
            (r.ending() if r.status != 0 else r.err and f"it said {r.err!r}") if written == total else \
            r.ending() if r.status != 1 else notice_problem(
                program, r.err, "razeni: " + (WRITE if written >= ends[2] else PROMPT), code)
        wrong += [f"with {what}, {problem}"] if problem else []
    assert not wrong, f"{wrong[0]}; {len(wrong)} of {len(cuts)} cuts went wrong"


def test_each_notice_is_one_write(program):
    """Programs that share one standard error must not interleave their
    notices, so each leaves the program in a single write (ohlas)."""
    r, _ = program.run(b"abc " + b"x" * 41 + b" a\x1b[2Jb - ", err_writes=True)
    assert r.err_writes == [notices(program, [w]) for w in ["abc", "x" * 40 + "...", "a?[2Jb",
                                                            "-"]] + [program.lines("razeni: " + ENDED)]


@pytest.mark.parametrize("given, done, status", [
    pytest.param(b"x\n5\n1 10\n", Done(5, 1, 10, 2), 1, id="a_refused_word"),
    pytest.param(b"5\n1 x 1 10\n", Done(5, 1, 10, 1, 2), 1, id="a_refused_bound"),
    pytest.param(b"5\n1 10\n", Done(5, 1, 10), 0, id="nothing_to_say")])
def test_a_lost_notice_fails_the_run(program, given, done, status):
    """A notice that cannot reach standard error ends the run 1, though its
    table went out whole; a run with nothing to say ends 0 (ohlasy_dosly)."""
    r, seconds = program.run(given, err_full=True)
    assert r.status == status, r.ending()
    assert is_start_of_run(program, r.out, done, None, seconds), r.out[:300]


@pytest.mark.parametrize("args", [["--help"], ["-"], ["README.md"], ["3", "-5", "5"]],
                         ids=["help", "dash", "a_file_name", "answers"])
def test_arguments_are_ignored(program, args):
    r, seconds = program.run(b"5\n1 10\n", args=args)
    check_run(program, r, seconds, Done(5, 1, 10))


@pytest.mark.parametrize("steps, done", [
    pytest.param([(PROMPT_COUNT, "0\n"), (PROMPT_COUNT, "3\n"), (PROMPT_BOUNDS, "1 10\n")],
                 Done(3, 1, 10, 2), id="each_prompt_in_turn"),
    pytest.param([(PROMPT_COUNT, "5 1 10\n")], Done(5, 1, 10), id="one_line_answers_both"),
    pytest.param([(PROMPT_COUNT, "0 5\n"), (PROMPT_BOUNDS, "1 10\n")], Done(5, 1, 10, 2),
                 id="refused_count_then_rest_of_line")])
def test_the_table_follows_the_last_answer_without_waiting_for_more(program, steps, done):
    """Each answer goes once its prompt has come, and standard input stays
    open, so a program that waited for more, or kept a prompt in its buffer,
    would hang."""
    r, seconds = program.run(pr.Conversation([(program.lines(prompt).encode(), answer.encode())
                                              for prompt, answer in steps]))
    check_run(program, r, seconds, done)


@pytest.mark.parametrize("given, done, rest", [
    pytest.param("5 1 10 zbytek", Done(5, 1, 10), " zbytek", id="rest_of_the_line"),
    pytest.param("0\n5\n1\n10\nzbytek\ndalsi\n", Done(5, 1, 10, 2), "\nzbytek\ndalsi\n",
                 id="further_lines"),
    pytest.param("5 1 10\n" + "x" * 100000, Done(5, 1, 10), "\n" + "x" * 100000,
                 id="more_than_a_buffer")])
def test_the_rest_of_a_file_is_left_for_the_next_command(program, given, done, rest):
    """What the C library read ahead of the last answer is handed back at
    exit, so the next command on the same open file starts right after it."""
    if program.windows:
        pytest.skip("the Windows C library keeps what it has read ahead: run under Wine, the "
                    "file is left at its end, or 4096 bytes in for the longest")
    r, seconds = program.run(pr.FromFile(given.encode()))
    check_run(program, r, seconds, done)
    assert r.rest == rest


def test_a_million_refused_answers_keep_memory_flat(program):
    """The peak memory as the bounds' prompt comes, once every refused answer
    was taken, against that of a run that refused one."""
    def peak(refused):
        count, bounds = (program.lines(prompt).encode() for prompt in (PROMPT_COUNT, PROMPT_BOUNDS))
        r, seconds = program.run(pr.Conversation([(count, b"0\n" * refused + b"5\n"),
                                                  (bounds, b"1 10\n")]))
        check_run(program, r, seconds, Done(5, 1, 10, refused + 1))
        return r.peak_kb
    short, long = peak(1), peak(1000000)
    assert short > 0, "the peak memory of a run was never seen"
    assert long < short + 1024, f"peak memory grew from {short} KB to {long} KB"


def test_values_stop_at_the_lower_bound_plus_rand_max(program):
    """Windows' RAND_MAX is 32767, so a span of 100001 is never covered
    there; the GNU C library's is 2147483647, and 500 draws reach past 32767."""
    r, seconds = program.run(b"500\n0 100000\n")
    check_run(program, r, seconds, Done(500, 0, 100000))
    largest = int(r.out.split(program.eol)[3].split("\t")[1])
    assert largest <= 32767 if program.windows else largest > 32767, f"the largest is {largest}"


def test_a_slow_reader_gets_the_whole_table(program):
    r, seconds = program.run(b"500\n-2147483648 2147483647\n", pr.SLOW_PIPE)
    check_run(program, r, seconds, Done(500, MIN, MAX))


def test_the_harness_reports_its_own_set_up_failures(program):
    """A run the harness cannot set up fails with the harness's own reason."""
    with pytest.raises(pr.HarnessError, match="^test harness: cannot start /nonexistent/razeni: "
                       "No such file or directory$"):
        pr.run(["/nonexistent/razeni"])
    with pytest.raises(pr.HarnessError,
                       match="^test harness: open /nonexistent: No such file or directory$"):
        program.run(pr.FromPath("/nonexistent"))
