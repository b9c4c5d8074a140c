#!/usr/bin/env python3
"""Runs every command that a document shows and compares what it prints.

Usage: [WINDOWS=OFF] docs.py DOCUMENT PROGRAM SOURCE SCRATCH

DOCUMENT is a Markdown file or a manual page; PROGRAM is the razeni that a
bare "razeni" runs; SOURCE the source tree, of which a checkout with its
changes committed is made in SCRATCH/home/razeni, where the commands run,
with HOME=SCRATCH/home. Wine, where a command runs it, makes its prefix in
that home folder, as it does at a reader's first run. With WINDOWS=OFF the
commands that build or run razeni.exe are not run. Nested builds take the
job limit of the caller (cmake/jobs.cmake).

In Markdown every code block counts; in a manual page every .nf block. A
block whose lines start with "$ " is a transcript: the rest of the line is a
command, the lines below it what it prints (standard output and error, as a
terminal shows them). Other blocks are commands, a line each, that print
nothing the document shows. The commands run in the order the document
shows them, each starting in the folder where the one before it left the
shell and with what it exported, as a reader typing them into one shell
would have it. A command must end with status 0. A block that no test can
run is marked in the document,
just before it, with a comment "docs: not run, as <the reason>" (<!-- -->
in Markdown, .\\" in a page); the reason is printed, and the block is not run.

What a command prints is compared line by line, exactly, except where the
document cannot know it:
- table rows ("%5d\\t%5d") are drawn: they must be as many, in the format,
  the right column the left one sorted from the largest, and the left within
  the bounds, where the answers are known;
- a commit (40 hex digits) or a SHA-256 (64) stands for any such value;
- the test's home folder shows as ~;
- after a comment "docs: keys" (<!-- --> in Markdown, .\\" in a page), a
  line "key: value" is compared up to its last ": ", the value being this
  machine's;
- CMake's line "CMake Error at FILE:LINE (message):" may name any line.
A razeni whose standard input is the terminal gets as its input the lines
that the transcript shows after each prompt (a line ending in ":"); in a page
they are the bold lines. A command whose output is not shown gets the
answers 5 1 10, for a razeni it starts.
"""

import os
import re
import shutil
import subprocess
import sys

from expected import ROW, table_problem
from expected import answers as answers_taken

# Tools that the commands need beside the project's own, and the commands
# that need each: without one, the document is not checked.
TOOLS = {
    "man": r"\bman -l\b",
    "x86_64-w64-mingw32-g++": r"mingw|KIND=windows",
    "wine": r"\bwine\b",
    "clang++": r"CXX=clang\+\+",
    "zip": r"KIND=windows",
    "git": r".",
    "sha256sum": r"sha256sum",
    "bwrap": r"check-package",
    "dpkg-buildflags": r"dpkg-buildflags",
}

# The commands that build or run razeni.exe.
WINDOWS = r"mingw|KIND=windows|\bwine\b"

# The answers of a command whose output the document does not show, for a
# razeni it starts.
DEFAULT_ANSWERS = ("5 1 10",)

NOT_RUN = re.compile(r"docs: not run, as (.+)")
HEX = re.compile(r"\b(?:[0-9a-f]{64}|[0-9a-f]{40})\b")
# CMake names the line of the script that stopped, which moves as it changes.
CMAKE_ERROR = re.compile(r"^(CMake Error at \S+):\d+ \(message\):$")


class Marks:
    """The comments that stand before a block and say how to take it."""

    def __init__(self):
        self.clear()

    def clear(self):
        self.keys = False
        self.not_run = None

    def read(self, comment):
        """Takes a comment's text; whether it was a mark."""
        if comment == "docs: keys":
            self.keys = True
        elif NOT_RUN.fullmatch(comment):
            self.not_run = NOT_RUN.fullmatch(comment).group(1)
        else:
            return False
        return True

    def block(self, lines, bold=None):
        """The block (lines, keys, bold, not_run), the marks used up by it."""
        found = (lines, self.keys, bold or set(), self.not_run)
        self.clear()
        return found


def blocks_of_markdown(text):
    """Each code block, indented or fenced."""
    lines = text.split("\n")
    found = []
    marks = Marks()
    i = 0
    while i < len(lines):
        line = lines[i]
        comment = re.fullmatch(r"<!-- (.*) -->", line.strip())
        if comment and marks.read(comment.group(1)):
            i += 1
            continue
        if line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            found.append(marks.block(lines[i + 1:j]))
            i = j + 1
            continue
        # An indented block starts after a blank line, outside a list item.
        if line.startswith("    ") and line.strip() and (i == 0 or lines[i - 1].strip() == ""):
            j = i
            block = []
            while j < len(lines) and (lines[j].startswith("    ") or lines[j].strip() == ""):
                block.append(lines[j][4:])
                j += 1
            while block and block[-1].strip() == "":
                block.pop()
            found.append(marks.block(block))
            i = j
            continue
        if line.strip():
            marks.clear()
        i += 1
    return found


def unroff(line):
    for roff, text in (("\\(dq", '"'), ("\\-", "-"), ("\\e", "\\"), ("\\&", "")):
        line = line.replace(roff, text)
    return re.sub(r"\\f[BIRP]", "", line)


def blocks_of_manual(text):
    """Each .nf block; its bold holds the indices of the lines that are bold
    as a whole: what the user types."""
    found = []
    block = None
    marks = Marks()
    for line in text.split("\n"):
        comment = re.fullmatch(r'\.\\" (.*)', line.strip())
        if comment and marks.read(comment.group(1)):
            continue
        if line.startswith(".nf"):
            block = ([], set())
        elif line.startswith(".fi") and block is not None:
            found.append(marks.block(*block))
            block = None
        elif block is not None:
            if re.fullmatch(r"\\fB.*\\fP", line) and not line.startswith("$ "):
                block[1].add(len(block[0]))
            block[0].append(unroff(line))
    return found


class Check:
    def __init__(self, home, work, program_dir, state):
        self.home = home
        self.cwd = work
        self.state = state
        self.env = dict(os.environ, HOME=home, PATH=program_dir + os.pathsep + os.environ["PATH"])
        # Wine makes its prefix in the home folder, as at a reader's first
        # run, and its folders for desktop menus below it.
        for name in ("WINEPREFIX", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                     "XDG_STATE_HOME"):
            self.env.pop(name, None)
        # The commands run as a reader types them into a shell of their own:
        # a distribution's or CI's build settings are not the reader's, and
        # a make that runs the tests would hand down its job server.
        for name in ("CXX", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "WINDOWS_CXXFLAGS",
                     "WINDOWS_LDFLAGS", "SOURCE_DATE_EPOCH", "MAKEFLAGS", "MFLAGS", "MAKELEVEL"):
            self.env.pop(name, None)
        # The caller's job limit holds, without a make's job server.
        self.env["CMAKE_BUILD_PARALLEL_LEVEL"] = subprocess.run(
            [os.environ.get("CMAKE", "cmake"), "-P",
             os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake", "jobs.cmake")],
            capture_output=True, text=True, check=True).stdout.strip()
        # Wine leaves its server's folder in TMPDIR.
        self.env["TMPDIR"] = os.path.join(home, "tmp")
        os.makedirs(self.env["TMPDIR"], exist_ok=True)
        self.failures = []
        self.ran = 0

    def fail(self, command, text):
        self.failures.append(f"$ {command}\n{text}")

    def run(self, command, answers, expected, keys):
        if os.environ.get("WINDOWS") == "OFF" and re.search(WINDOWS, command):
            return print(f"not run, as RAZENI_WINDOWS_TESTS is OFF: {command}")
        self.ran += 1
        # The command starts where the last one left the shell, with what it
        # exported, and tells where it leaves it and what it exports.
        script = (f'cd "$1" || exit\n{command}\nstatus=$?\npwd >"$2"\nenv -0 >"$2.env"\n'
                  'exit $status\n')
        done = subprocess.run(["bash", "-c", script, "docs", self.cwd, self.state],
                              env=self.env, input="".join(a + "\n" for a in answers).encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        if os.path.exists(self.state):
            with open(self.state) as f:
                self.cwd = f.read().rstrip("\n")
            with open(self.state + ".env", "rb") as f:
                self.env = dict(v.decode().split("=", 1) for v in f.read().split(b"\0") if v)
            for name in ("_", "SHLVL", "PWD", "OLDPWD"):
                self.env.pop(name, None)
            os.remove(self.state)
            os.remove(self.state + ".env")
        out = done.stdout.decode(errors="replace").replace("\r\n", "\n")
        out = out.replace(self.home, "~")
        print(f"ran: {command}")
        if done.returncode != 0:
            self.fail(command, f"ended with status {done.returncode}:\n{out}")
            return
        if expected is None:
            return
        got = out.split("\n")
        while got and got[-1] == "":
            got.pop()
        words = " ".join(answers).split()
        source = re.search(r"(?:echo|printf) +'?([^'|]*?)(?:\\n)?'? *\|[^|]*razeni", command)
        if source:
            words = source.group(1).split()
        bounds = answers_taken(words)
        problem = compare(expected, got, keys, bounds)
        if problem:
            self.fail(command, problem + "\nthe document shows:\n" + "\n".join(expected) +
                      "\nit printed:\n" + "\n".join(got))


def same(line):
    """The line with what the document cannot know made alike."""
    return CMAKE_ERROR.sub(r"\1:N (message):", HEX.sub("#", line))


def compare(expected, got, keys, bounds):
    """What is wrong with got against expected, or None. The rows stand
    where the document shows rows; their values are the run's own."""
    if len(got) != len(expected):
        return f"{len(got)} lines, not {len(expected)}"
    rows = []
    for want, line in zip(expected, got):
        if ROW.match(want):
            rows.append(line)
        elif keys and ": " in want:
            key = same(want.rsplit(": ", 1)[0])
            if ": " not in line or same(line.rsplit(": ", 1)[0]) != key:
                return f"'{line}' is not a line '{want.rsplit(': ', 1)[0]}: ...'"
        elif same(want) != same(line):
            return f"'{line}' is not '{want}'"
    return table_problem(rows, bounds if rows else None)


def transcript(block, bold):
    """(command, answers, expected output) for each "$ " line of a block.
    Lines before the first "$ " are shown as printed by no command."""
    steps = []
    after_prompt = False
    for k, line in enumerate(block):
        if line.startswith("$ "):
            steps.append([line[2:], [], []])
            after_prompt = False
        elif not steps:
            raise ValueError(f"the block shows '{line}' before its first command")
        else:
            command, answers, output = steps[-1]
            interactive = (os.path.basename(command.split()[0]) == "razeni" and
                           "|" not in command and "<" not in command)
            if k in bold or (not bold and interactive and after_prompt and
                             not line.endswith(":")):
                answers.append(line)
                after_prompt = False
            else:
                output.append(line)
                after_prompt = line.endswith(":")
    return steps


def main():
    document, program, source, scratch = sys.argv[1:5]
    with open(document) as f:
        text = f.read()
    manual = not document.endswith(".md")
    blocks = blocks_of_manual(text) if manual else blocks_of_markdown(text)

    windows_off = os.environ.get("WINDOWS") == "OFF"
    commands = " ".join(line for block, _, _, not_run in blocks for line in block
                        if not not_run and not (windows_off and re.search(WINDOWS, line)))
    for tool, pattern in TOOLS.items():
        if re.search(pattern, commands) and shutil.which(tool) is None:
            print(f"skipped: {tool} is missing, which the commands of {document} need")
            return 77

    shutil.rmtree(scratch, ignore_errors=True)
    home = os.path.join(scratch, "home")
    work = os.path.join(home, "razeni")
    bin_dir = os.path.join(scratch, "bin")
    os.makedirs(bin_dir)
    os.symlink(os.path.abspath(program), os.path.join(bin_dir, "razeni"))
    here = os.path.dirname(os.path.abspath(__file__))
    # A checkout of the working tree, committed, so that a package of it names
    # a commit that the checkout holds.
    subprocess.run(["bash", "-c", f'. "{here}/checkout.bash" && checkout "$1" "$2"', "checkout",
                    source, work], check=True)
    git = ["git", "-C", work, "-c", "user.name=docs", "-c", "user.email=docs@example.invalid"]
    subprocess.run(git + ["add", "--all"], check=True)
    subprocess.run(git + ["commit", "--quiet", "--allow-empty", "-m", "the documents' tree"],
                   check=True)
    # On the branch that the documents name, whatever the source's is.
    subprocess.run(git + ["checkout", "--quiet", "-B", "main"], check=True)

    check = Check(home, work, bin_dir, os.path.join(scratch, "cwd"))
    for block, keys, bold, not_run in blocks:
        if not_run:
            print(f"not run, as {not_run}:", *block, sep="\n  ")
        elif any(line.startswith("$ ") for line in block):
            try:
                steps = transcript(block, bold)
            except ValueError as e:
                check.fail(block[0], str(e))
                continue
            for command, answers, expected in steps:
                check.run(command, answers, expected, keys)
        else:
            for line in block:
                if line.strip():
                    check.run(line.strip(), list(DEFAULT_ANSWERS), None, keys)
    # The Wine prefix that a document's runs made takes 700 MB.
    prefix = os.path.join(home, ".wine")
    if os.path.isdir(prefix):
        if shutil.which("wineserver"):
            subprocess.run(["wineserver", "-w"], env=dict(check.env, WINEPREFIX=prefix))
        shutil.rmtree(prefix, ignore_errors=True)
    for failure in check.failures:
        print("FAILED: " + failure, file=sys.stderr)
    print(f"{check.ran} commands of {document} run, {len(check.failures)} failed")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
