"""The program as a user or a script drives it: through pipes, a terminal
that hangs up, files with a size limit, /dev/full and a close of standard
output that fails. Standard output, standard error and the exit status are
compared exactly; the table's values with those that the C library draws in
the second of the run. The same cases run on every distinct program: the
build's own, each Windows build under Wine, and a copy as users get it.
A failure names the routine that the evidence points at; the routines' own
tests run first, so these see what only a whole run shows: main's wiring."""

import errno
import os
from dataclasses import dataclass

import pytest

import process as pr
from expected import HEADER, PROMPT_BOUNDS, PROMPT_COUNT, answers, row, table_problem

MIN, MAX = -2**31, 2**31 - 1


@dataclass
class Done:
    """A completed run: the answers taken, and how often each prompt came."""
    n: int
    d: int
    h: int
    count_prompts: int = 1
    bounds_prompts: int = 1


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


def check_run(p, r, seconds, done):
    """A completed run: the prompts, the header, n rows with the left column
    as the generator made it in the run's second, the right one sorted."""
    assert r.missing_prompt is None, (
        f"the program waited for input before the prompt {r.missing_prompt!r} "
        f"(zeptej_se_na_pocet, zeptej_se_na_meze); its output ends {r.out[-200:]!r}")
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
    assert left in drawn, ("the left column is not what the C library draws in the run's "
                           "second: does main give generuj p_a, n and the bounds as read?")


def word_notices(p, words):
    return p.lines(*(f'razeni: "{w}" neni cele cislo od -2147483648 do 2147483647, '
                     "zadej odpoved znovu" for w in words))


A, ZEROS = "a" * 39, "0" * 1000000
BAD_WORDS = ["5abc", "3.5", "0x10", "1,10", "-", "+", "-+5", "5-", "99999999999", "2147483648",
             "-2147483649", "4294967301", "-21474836480"]
SUCCESSES = {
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
}


@pytest.mark.parametrize("given, done, refused", SUCCESSES.values(), ids=SUCCESSES)
def test_prints_the_table_and_names_every_refused_word(program, given, done, refused):
    r, seconds = program.run(given.encode("latin-1"))
    check_run(program, r, seconds, done)
    assert r.err == word_notices(program, refused)
    # The grammar with which docs.py reads the documents' answers agrees.
    assert answers(given.split()) == (done.n, done.d, done.h)


CANNOT_PROMPT = "vyzvu nelze zapsat na vystup"
INPUT_ENDED = "vstup skoncil driv, nez prisla odpoved"
CANNOT_READ = "chyba pri cteni vstupu"
CANNOT_WRITE = "tabulku nelze zapsat na vystup"
# What Wine does here is told in doc/developing.md ("Wine is not Windows").
CLOSE_ON_LINUX = ("under Wine the close of standard output never reaches descriptor 1, "
                  "which is the only close that the test can make fail")


@dataclass
class Failure:
    """A run that cannot finish, with one closing notice and status 1."""
    stdin: object = b""
    stdout: object = pr.PIPE
    count_prompts: int = 0  # the prompts written before the failure
    bounds_prompts: int = 0
    notice: str = ""  # without "razeni: "
    code: int = 0  # the errno whose reason follows it
    refused: tuple = ()
    close_fails: int = 0  # an errno that the close of standard output gets
    posix_only: str = None  # why the case is not run against a Windows build
    cut: Done = None  # the run that was cut off in its table


def close_fails(code):
    """Everything went out, and only the close of standard output fails, as
    on a file system that reports its errors there (NFS, a full quota)."""
    return Failure(b"5\n1 10\n", notice=CANNOT_WRITE, code=code, close_fails=code,
                   posix_only=CLOSE_ON_LINUX, cut=Done(5, 1, 10))


FAILURES = {
    "output_is_full": Failure(b"5\n1 10\n", pr.DEV_FULL, 0, 0, CANNOT_PROMPT, errno.ENOSPC),
    "first_prompt_cut_off": Failure(b"5\n1 10\n", pr.SizeLimit(10), 1, 0, CANNOT_PROMPT,
                                    errno.EFBIG),
    "second_prompt_cut_off": Failure(b"5\n1 10\n", pr.SizeLimit(30), 1, 1, CANNOT_PROMPT,
                                     errno.EFBIG),
    "table_cut_off": Failure(b"500\n1 10\n", pr.SizeLimit(1000), notice=CANNOT_WRITE,
                             code=errno.EFBIG, cut=Done(500, 1, 10)),
    # 340 rows of 12 bytes are one block, which overfills the C library's
    # 4096-byte buffer: the write that fails is the last one, and it leaves
    # nothing for the close to fail on. Only the stream's error flag tells.
    "table_cut_off_in_its_last_write": Failure(b"340\n1 10\n", pr.SizeLimit(1000),
                                               notice=CANNOT_WRITE, code=errno.EFBIG,
                                               cut=Done(340, 1, 10)),
    # The whole table waits in the C library's buffer: only the close fails.
    "table_cut_off_at_the_close": Failure(b"5\n1 10\n", pr.SizeLimit(100), notice=CANNOT_WRITE,
                                          code=errno.EFBIG, cut=Done(5, 1, 10)),
    "input_closed": Failure(pr.CLOSED, pr.PIPE, 1, 0, CANNOT_READ, errno.EBADF),
    "terminal_hangs_up_in_a_word": Failure(
        pr.Terminal(b"5"), pr.PIPE, 1, 0, CANNOT_READ, errno.EIO,
        posix_only="Windows has no terminal that hangs up; under Wine the hang-up reads as "
                   "the end of the input"),
    "input_is_a_folder": Failure(pr.FromPath("/"), pr.PIPE, 1, 0, CANNOT_READ, errno.EISDIR),
    "input_empty": Failure(b"", pr.PIPE, 1, 0, INPUT_ENDED),
    "input_only_white_space": Failure(b" \n\t\n", pr.PIPE, 1, 0, INPUT_ENDED),
    "input_ends_after_refused_counts": Failure(b"0\n0\n", pr.PIPE, 3, 0, INPUT_ENDED),
    "input_ends_after_a_bad_word": Failure(b"abc", pr.PIPE, 2, 0, INPUT_ENDED, refused=("abc",)),
    "input_ends_before_the_bounds": Failure(b"5", pr.PIPE, 1, 1, INPUT_ENDED),
    "input_ends_after_one_bound": Failure(b"5\n1\n", pr.PIPE, 1, 1, INPUT_ENDED),
    "input_ends_after_refused_bounds": Failure(b"5\n3 3\n", pr.PIPE, 1, 2, INPUT_ENDED),
    "close_fails_with_eio": close_fails(errno.EIO),
    "close_fails_with_enospc": close_fails(errno.ENOSPC),
    "close_fails_with_edquot": close_fails(errno.EDQUOT),
}


def notice_problem(p, err, start, code):
    """What is wrong with standard error, or None when it holds just the
    closing notice that starts with start, followed by the C library's
    reason for code unless it is 0."""
    if code == 0 or not p.windows:
        want = p.lines(start + (f": {os.strerror(code)}" if code else ""))
        return None if err == want else f"standard error holds {err!r}, not {want!r}"
    # The Windows C library words its reasons in its own way.
    reason = err[len(start) + 2:]
    if not err.startswith(start + ": ") or "\n" in reason[:-1] or "\r" in reason[:-2] or \
            not reason.endswith(p.eol) or len(reason) <= len(p.eol):
        return f"standard error holds {err!r}, not one line '{start}: <a reason>'"
    return None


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
    assert notice_problem(program, r.err, word_notices(program, case.refused) + "razeni: " +
                          case.notice, case.code) is None


def test_output_cut_anywhere_is_a_failure(program):
    """Wherever standard output stops taking bytes, the run fails and says
    so: a file-size limit at offsets across a whole run, and a one-page pipe
    whose reader leaves with more than the pipe holds still to come. The
    offsets go around every line end of the prompts and the header, where the
    notice changes, every multiple of 512 bytes, where buffers end, and in
    steps of 61 bytes through the table. A cut at the very end, which loses
    nothing, is the run that succeeds. A failure names the first cut that
    went wrong and how many did."""
    done = Done(500, 1, 10)
    first_prompt, both_prompts = len(program.lines(PROMPT_COUNT)), len(prompts(program, 1, 1))
    header = both_prompts + len(program.lines(HEADER))
    total = len(whole_output(program, done, 0))
    limits = {total - 1, total} | set(range(header, total, 61))
    for end in (0, first_prompt, both_prompts, header):
        limits |= {end, end + 1} | ({end - 1} if end else set())
    for k in range(512, total, 512):
        limits |= {k - 1, k, k + 1}
    cuts = [(pr.SizeLimit(k), k, f"a file-size limit of {k} bytes") for k in sorted(limits)]
    # A reader that left within the prompts might go before or after the
    # second one is written, a race that decides the notice; so it leaves in
    # the table at the earliest.
    cuts += [(pr.LeavingReader(k), k, f"a reader that leaves after {k} bytes")
             for k in range(both_prompts, total - pr.PAGE, 199)]
    cuts.append((pr.LeavingReader(total), total, "a reader that takes it all"))
    wrong = []
    for stdout, written, what in cuts:
        r, seconds = program.run(b"500 1 10\n", stdout, ignore_sigpipe=True)
        code = errno.EFBIG if isinstance(stdout, pr.SizeLimit) else errno.EPIPE
        notice = "razeni: " + (CANNOT_WRITE if written >= both_prompts else CANNOT_PROMPT)
        if not is_start_of_run(program, r.out, done, written, seconds):
            problem = f"the output is not the first {written} bytes of the run's own"
        elif written == total:
            problem = r.ending() if r.status != 0 else f"it said {r.err!r}" if r.err else None
        else:
            problem = r.ending() if r.status != 1 else \
                notice_problem(program, r.err, notice, code)
        if problem:
            wrong.append(f"with {what}, {problem}")
    assert not wrong, f"{wrong[0]}; {len(wrong)} of {len(cuts)} cuts went wrong"


def test_each_notice_is_one_write(program):
    """Programs that share one standard error must not interleave their
    notices, so each notice leaves the program in a single write (ohlas)."""
    r, _ = program.run(b"abc " + b"x" * 41 + b" a\x1b[2Jb - ", err_writes=True)
    assert r.err_writes == [word_notices(program, [w]) for w in
                            ["abc", "x" * 40 + "...", "a?[2Jb", "-"]] + \
        [program.lines("razeni: " + INPUT_ENDED)]


@pytest.mark.parametrize("given, done, status", [
    pytest.param(b"x\n5\n1 10\n", Done(5, 1, 10, 2), 1, id="a_refused_word"),
    pytest.param(b"5\n1 x 1 10\n", Done(5, 1, 10, 1, 2), 1, id="a_refused_bound"),
    pytest.param(b"5\n1 10\n", Done(5, 1, 10), 0, id="nothing_to_say"),
])
def test_a_lost_notice_fails_the_run(program, given, done, status):
    """A notice that cannot reach standard error shows in the status: the
    run that had one to give ends 1, though its table went out whole, and a
    run with nothing to say ends 0 as ever (ohlasy_dosly)."""
    r, seconds = program.run(given, err_full=True)
    assert r.status == status, r.ending()
    assert is_start_of_run(program, r.out, done, None, seconds), r.out[:300]


@pytest.mark.parametrize("args", [["--help"], ["-"], ["README.md"], ["3", "-5", "5"]],
                         ids=["help", "dash", "a_file_name", "answers"])
def test_arguments_are_ignored(program, args):
    """The program takes no options: whatever its arguments, the run is that
    of a run without them, and no argument is taken for an answer."""
    r, seconds = program.run(b"5\n1 10\n", args=args)
    check_run(program, r, seconds, Done(5, 1, 10))
    assert r.err == ""


@pytest.mark.parametrize("steps, done", [
    pytest.param([(PROMPT_COUNT, "0\n"), (PROMPT_COUNT, "3\n"), (PROMPT_BOUNDS, "1 10\n")],
                 Done(3, 1, 10, 2), id="each_prompt_in_turn"),
    pytest.param([(PROMPT_COUNT, "5 1 10\n")], Done(5, 1, 10), id="one_line_answers_both"),
    pytest.param([(PROMPT_COUNT, "0 5\n"), (PROMPT_BOUNDS, "1 10\n")], Done(5, 1, 10, 2),
                 id="refused_count_then_rest_of_line"),
])
def test_the_table_follows_the_last_answer_without_waiting_for_more(program, steps, done):
    """Each answer is sent only once its prompt has arrived, and standard
    input stays open to the end, so a program that waited for more input, or
    kept a prompt in its buffer, would hang."""
    r, seconds = program.run(pr.Conversation([(program.lines(prompt).encode(), answer.encode())
                                              for prompt, answer in steps]))
    check_run(program, r, seconds, done)
    assert r.err == ""


@pytest.mark.parametrize("given, done, rest", [
    pytest.param("5 1 10 zbytek", Done(5, 1, 10), " zbytek", id="rest_of_the_line"),
    pytest.param("0\n5\n1\n10\nzbytek\ndalsi\n", Done(5, 1, 10, 2), "\nzbytek\ndalsi\n",
                 id="further_lines"),
    pytest.param("5 1 10\n" + "x" * 100000, Done(5, 1, 10), "\n" + "x" * 100000,
                 id="more_than_a_buffer"),
])
def test_the_rest_of_a_file_is_left_for_the_next_command(program, given, done, rest):
    """Nothing after the last answer is taken from the input. Read from a
    file, what the C library had read ahead is handed back at exit, so a
    command run after the program on the same open file starts right after
    that answer."""
    if program.windows:
        pytest.skip("the Windows C library keeps what it has read ahead: run under Wine, the "
                    "file is left at its end, or 4096 bytes in for the longest")
    r, seconds = program.run(pr.FromFile(given.encode()))
    check_run(program, r, seconds, done)
    assert (r.err, r.rest) == ("", rest)


def test_a_million_refused_answers_keep_memory_flat(program):
    """The bounds are sent once their prompt has come, when the program waits
    for them and has taken every refused answer: its peak memory then is
    compared with that of a run that refused one."""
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
    """A run the harness cannot set up fails with the harness's own reason,
    and is never taken for something the program did."""
    with pytest.raises(pr.HarnessError, match="^test harness: cannot start /nonexistent/razeni: "
                       "No such file or directory$"):
        pr.run(["/nonexistent/razeni"])
    with pytest.raises(pr.HarnessError,
                       match="^test harness: open /nonexistent: No such file or directory$"):
        program.run(pr.FromPath("/nonexistent"))
