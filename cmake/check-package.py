#!/usr/bin/env python3
"""Checks a razeni package against a build of its commit on this machine:
    check-package.py PACKAGE SCRATCH CLONE CMAKE LINUX-RECORD WINDOWS-RECORD
as check-package.cmake calls it, the RECORDs being where each kind of
package holds its build record. doc/packages.md says what it trusts and
how it contains what it does not.
"""

import errno
import hashlib
import io
import json
import os
import re
import resource
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

# A genuine package is about 0.35 MB and unpacks to about 0.8 MB; its build
# takes a few seconds, under 100 MB of disk and a few dozen processes.
PACKAGE_BYTES, UNPACKED_BYTES, RECORD_BYTES, SUM_BYTES = 4 << 20, 8 << 20, 64 << 10, 4096
# diffoscope's report of two builds of other compilers runs to megabytes.
SHOWN_BYTES, DIFF_BYTES, DIFF_LINES = 64 << 10, 16 << 20, 60
BUILD_SECONDS, READ_SECONDS, DIFF_SECONDS = 600, 30, 120
# The tmpfs are memory, so they fit inside the bound of memory in all.
BUILD_BYTES, TMP_BYTES, SHM_BYTES, PROCESS_BYTES = 1 << 30, 256 << 20, 64 << 20, 4 << 30
MEMORY_BYTES, PROCESSES = 2 << 30, 512
STOPS = {signal.SIGINT, signal.SIGTERM}
AGAIN = "get the package again"
BWRAP = "install bubblewrap (Debian's and Ubuntu's package bubblewrap), then check again"
# Of /etc only what the toolchain reads: the loader's cache, the
# alternatives that name c++, groff's settings and, for the record's
# package versions, dpkg's.
SYSTEM = ["/usr", "/etc/ld.so.cache", "/etc/alternatives", "/etc/groff", "/etc/dpkg",
          "/var/lib/dpkg"]
# No distribution's flag holds a character that a shell or make reads; a
# folder's name may hold letters beyond ASCII.
SAFE_FLAG = re.compile(r"(?:[A-Za-z0-9_=+,./:-]|[^\x00-\x7f])+")
# What each record line that the build takes must be.
TAKES = {"commit": (r"[0-9a-f]{40}|[0-9a-f]{64}", "a commit's 40 or 64 hexadecimal digits"),
         "SOURCE_DATE_EPOCH": (r"[0-9]{1,12}", "a number of seconds"),
         "build type": ("Release|MinSizeRel|RelWithDebInfo|Debug|None", "a build type of CMake's"),
         "static runtime": ("yes|no", "yes or no"), "linked stripped": ("yes|no", "yes or no")}
# What the check vouches for: flags that tell the toolchain how to compile
# and link, by the families of GCC's and Clang's manuals, and the compilers
# by name. A flag that chooses a program or code that the toolchain runs or
# loads (a wrapper, a program prefix, a plugin, a specs or response file of
# one's own, a linker by its path, pass-through options) is in none of them:
# what such a build gives is that code's choice, so no look at it confirms it.
FAMILIES = re.compile(r"""
    -O[0-3sgz]? | -Ofast                                    # optimisation
  | -W(?![lap],)[A-Za-z0-9][A-Za-z0-9=_+-]* | -w | -pedantic(-errors)?   # warnings
  | -g([0-3]|gdb|dwarf(-[2-5])?|(no-)?record-gcc-switches|(no-)?column-info
       |split-dwarf|z(=[a-z]+)?)?                           # debugging
  | -[DU][A-Za-z_][A-Za-z0-9_]*(=[A-Za-z0-9_.+-]*)?         # macros
  | -m(?!llvm)[a-z0-9][a-z0-9=_.+-]*                        # machine
  | -f(?!plugin|pass-plugin)[a-z][a-z0-9_+-]*(=[A-Za-z0-9_.,+-]*)?   # code generation,
  | --param=[a-z-]+=[0-9]+ | -pipe | -pthread | -std=[a-z0-9+]+     # hardening
  | -pie | -no-pie | -static(-pie)? | -s | -rdynamic
  | -f(file|debug|macro|profile)-prefix-map=[^=]+=[^=]*      # prefix maps
  | -specs=/usr/share/dpkg/[a-z-]+\.specs                   # dpkg's and Fedora's specs
  | -specs=/usr/lib/rpm/redhat/redhat-[a-z0-9-]+
""", re.VERBOSE)
MACRO = re.compile(r"-[DU][A-Za-z_][A-Za-z0-9_]*(=[A-Za-z0-9_.+-]*)?")
# The linker's options after -Wl, one a comma: its -z keywords and ordering,
# optimisation and tables.
LINKER = re.compile(r"-z|-O[0-9]|--(no-)?as-needed|--sort-common|--hash-style=[a-z]+"
                    r"|--build-id(=[a-z0-9]+)?|--gc-sections|--icf=[a-z]+|--(enable|disable)"
                    r"-new-dtags|--no-undefined|--warn-common|-Bsymbolic(-functions)?")
LINKER_Z = re.compile(r"[a-z][a-z-]*(=[0-9a-z]+)?")
COMPILERS = re.compile(r"([a-z0-9_]+-linux-gnu-)?(c\+\+|g\+\+|clang\+\+)(-[0-9]+)?")


def vouched(word):
    """Whether the check vouches for a flag, its folders put back as /."""
    if word.startswith("-Wp,"):
        return all(MACRO.fullmatch(item) for item in word[4:].split(","))
    if word.startswith("-Wl,"):
        after_z = False
        for item in word[4:].split(","):
            if not (LINKER_Z if after_z else LINKER).fullmatch(item):
                return False
            after_z = not after_z and item == "-z"
        return not after_z
    return bool(FAMILIES.fullmatch(word))


class Stop(Exception):
    """The one line that ends the check."""


def shown(text):
    """text with what would move the cursor or forge a line escaped; main
    escapes what the locale cannot write."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "surrogateescape")
    return "".join(c if c.isprintable() else ascii(c)[1:-1] for c in text)


def say(line):
    print(line, flush=True)


def lines_of(data):
    return data.decode("utf-8", "replace").strip().splitlines() or [""]


def read_regular(path, what):
    """At most PACKAGE_BYTES + 1 bytes of path, a regular file, opened
    without blocking so that a FIFO is named, not waited for."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_NOFOLLOW)
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise Stop(f"{shown(what)} is a symbolic link, which the check does not follow: "
                       f"{AGAIN}, as a file") from None
        raise Stop(f"{shown(what)} cannot be read: {e.strerror}") from None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise Stop(f"{shown(what)} is not a regular file: name a razeni .tar.gz or .zip")
        return f.read(PACKAGE_BYTES + 1)


def owner(path):
    try:
        return os.stat(path).st_uid
    except OSError:
        return None


def make_cgroups(tag):
    """Below the check's own cgroups, one that bounds memory and one that
    bounds processes in all, where it may make them."""
    made = []
    if not os.path.exists("/proc/self/cgroup"):
        return made
    with open("/proc/self/cgroup") as f:
        for line in f.read().splitlines():
            _, names, path = line.split(":", 2)
            # Version 1 has a tree for each controller, version 2 one for all.
            places = [(f"/sys/fs/cgroup/{name}{path}", limit) for name, limit in (
                ("memory", {"memory.limit_in_bytes": MEMORY_BYTES}),
                ("pids", {"pids.max": PROCESSES})) if name in names.split(",")]
            if not names and os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
                places = [(f"/sys/fs/cgroup{path}", {"memory.max": MEMORY_BYTES,
                                                      "pids.max": PROCESSES})]
            for parent, limits in places:
                folder = os.path.join(parent, tag)
                try:
                    os.mkdir(folder)
                except OSError:
                    continue
                try:
                    for key, value in limits.items():
                        with open(os.path.join(folder, key), "w") as limit:
                            limit.write(str(value))
                    made.append(folder)
                except OSError:
                    os.rmdir(folder)
    return made


def remove_cgroups(made):
    """Each cgroup, once whatever the sandbox left in it is killed."""
    for folder in made:
        for tries in range(100, 0, -1):
            try:
                with open(os.path.join(folder, "cgroup.procs")) as f:
                    for pid in f.read().split():
                        os.kill(int(pid), signal.SIGKILL)
                os.rmdir(folder)
                break
            except OSError as e:
                if tries == 1:
                    say(f"the check cannot remove its cgroup {folder} ({e.strerror}): "
                        "rmdir it once it is empty")
                time.sleep(0.05)


def contained(command, env, seconds, out_bytes, stdin=None, readable=(), build=None):
    """command run in a sandbox that sees the system and readable read-only,
    with build as a tmpfs of its own where given, ended past seconds or
    out_bytes of output: its status, the bound it passed, its output and
    the end of its error."""
    args = ["bwrap", "--unshare-user", "--unshare-all", "--die-with-parent", "--new-session",
            "--cap-drop", "ALL", "--proc", "/proc", "--dev", "/dev", "--size", str(SHM_BYTES),
            "--tmpfs", "/dev/shm", "--remount-ro", "/dev", "--size", str(TMP_BYTES),
            "--tmpfs", "/tmp", "--clearenv"]
    args += ["--size", str(BUILD_BYTES), "--tmpfs", build] if build else []
    # Where /usr is not merged, the system is in these folders too.
    for top in ("/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"):
        args += ["--symlink", os.readlink(top), top] if os.path.islink(top) else \
            ["--ro-bind-try", top, top]
    # The interpreter and the cmake of the check may be a user's own.
    tools = {os.path.realpath(sys.base_prefix), os.path.dirname(os.path.dirname(CMAKE))}
    for path in SYSTEM + sorted(t for t in tools if not (t + "/").startswith("/usr/")):
        args += ["--ro-bind-try", path, path]
    for path in readable:
        args += ["--ro-bind", path, path]
    for key, value in env.items():
        args += ["--setenv", key, value]
    args += ["--remount-ro", "/"]
    # Without a cgroup, the kernel still counts a user's processes, not root's.
    processes = PROCESSES + sum(owner(f"/proc/{p}") == os.getuid()
                                for p in os.listdir("/proc") if p.isdigit())
    # Ctrl-C and SIGTERM wait while cgroups are made or removed, so that
    # none is left that the check does not know of.
    signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    cgroups = make_cgroups(f"razeni-check-{os.getpid()}-{time.monotonic_ns()}")

    def bounds():
        for folder in cgroups:
            # Where it may make a cgroup but not join it, as doc/packages.md says.
            try:
                with open(os.path.join(folder, "cgroup.procs"), "w") as f:
                    f.write(str(os.getpid()))
            except OSError:
                pass
        resource.setrlimit(resource.RLIMIT_NPROC, (processes, processes))
        resource.setrlimit(resource.RLIMIT_AS, (PROCESS_BYTES, PROCESS_BYTES))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    out, err, passed = b"", b"", None
    try:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPS)
        process = subprocess.Popen(args + ["--", *command], stdin=stdin or subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=bounds)
        try:
            end, streams = time.monotonic() + seconds, [process.stdout, process.stderr]
            while streams and not passed:
                for stream in select.select(streams, [], [], 0.05)[0]:
                    chunk = os.read(stream.fileno(), 1 << 16)
                    if not chunk:
                        streams.remove(stream)
                    elif stream is process.stdout:
                        out += chunk
                    else:
                        err = (err + chunk)[-SHOWN_BYTES:]
                if time.monotonic() > end:
                    passed = f"more than {seconds} s"
                elif len(out) > out_bytes:
                    passed = f"more than {out_bytes} bytes of output"
        finally:
            # However the check ends, the sandbox goes first.
            process.kill()
            process.wait()
            process.stdout.close()
            process.stderr.close()
    finally:
        signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
        remove_cgroups(cgroups)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPS)
    if process.returncode < 0 and not passed:
        passed = f"signal {-process.returncode}, at a bound of memory or time"
    return process.returncode, passed, out, err


def read_record(kind, record):
    """In the reading sandbox: the package on standard input read to the
    end of its data, so that damage anywhere is named, and its record."""
    data = io.BytesIO(sys.stdin.buffer.read(PACKAGE_BYTES + 1))
    if kind == "linux":
        import gzip
        import tarfile
        with gzip.GzipFile(fileobj=data) as stream:
            unpacked = stream.read(UNPACKED_BYTES + 1)
        if len(unpacked) > UNPACKED_BYTES:
            return dict(bound=f"unpacks to more than {UNPACKED_BYTES} bytes")
        with tarfile.open(fileobj=io.BytesIO(unpacked)) as archive:
            found = next((m for m in archive if m.name == record and m.isreg()), None)
            text = found and found.size <= RECORD_BYTES and archive.extractfile(found).read()
    else:
        import zipfile
        with zipfile.ZipFile(data) as archive:
            if sum(i.file_size for i in archive.infolist()) > UNPACKED_BYTES:
                return dict(bound=f"unpacks to more than {UNPACKED_BYTES} bytes")
            bad = archive.testzip()
            if bad is not None:
                return dict(damaged=f"the CRC of {bad} is not its data's")
            found = record in archive.namelist() and archive.getinfo(record)
            text = found and found.file_size <= RECORD_BYTES and archive.read(record)
    if found and text is False:
        return dict(bound=f"has a build record of more than {RECORD_BYTES} bytes")
    return dict(record=text.decode("utf-8", "replace") if found else None)


def record_of(path, kind, record, name, ours):
    """The record of the package at path, read in a sandbox that sees this
    script alone. A line blames the check, not the package, for the check's
    own build (ours)."""
    whose = f"the package that the check built of {name}" if ours else name
    script = os.path.realpath(__file__)
    run = "import runpy, sys; runpy.run_path(sys.argv[1], run_name='reader')"
    with open(path, "rb") as stdin:
        status, passed, out, err = contained(
            [os.path.realpath(sys.executable), "-I", "-c", run, script, kind, record],
            dict(LC_ALL="C.UTF-8"), READ_SECONDS, 1 << 20, stdin, [script])
    try:
        answer = json.loads(out) if not (passed or status) else None
    except ValueError:
        answer = None
    if answer is None:
        raise Stop(f"reading {whose} went past the sandbox's bounds "
                   f"({passed or shown(lines_of(err)[0]) or 'nothing came'}): it is not checked")
    if "bound" in answer:
        raise Stop(f"{whose} {answer['bound']}, which no razeni package does: it is not one")
    if "damaged" in answer:
        blame = "the check's build is at fault" if ours else AGAIN
        raise Stop(f"{whose} is damaged: {shown(answer['damaged'])}; {blame}")
    if answer["record"] is None:
        raise Stop(f"{whose} holds no {shown(record)}: it is not a razeni package of that name")
    return answer["record"].split("\n")


def build_inputs(record, name, kind):
    """The commit, the epoch, and the build's environment and arguments."""
    values = {}
    for line in record:
        key, colon, value = line.partition(": ")
        if colon:
            values.setdefault(key, value)
    not_built = "the package is not built again"
    for key in ("commit", "SOURCE_DATE_EPOCH"):
        if key not in values:
            raise Stop(f"the build record of {name} has no '{key}:' line: {not_built}")
    if "uncommitted changes" in values["commit"]:
        raise Stop(f"{name} was built from a tree with uncommitted changes, which no commit "
                   f"holds: {not_built}")
    for key, (form, what) in TAKES.items():
        if key in values and not re.fullmatch(form, values[key]):
            raise Stop(f"the build record of {name} gives {key} '{shown(values[key])}', not "
                       f"{what}: {not_built}")
    env = {}
    for variable in ("CXXFLAGS", "LDFLAGS"):
        words = [w for w in values.get(variable, "").split() if w != "none"]
        for word in words:
            # The build's folders, which the build puts back, are no characters of a shell's.
            plain = word.replace("[sources]", "/").replace("[build]", "/")
            if not SAFE_FLAG.fullmatch(plain) or not plain.isprintable():
                raise Stop(f"the build record of {name} gives {variable} '{shown(word)}', which "
                           f"holds a character that a shell or make reads: {not_built}")
            if not vouched(plain):
                raise Stop(f"the build record of {name} gives {variable} '{shown(word)}', which "
                           "the check does not vouch for: a flag may choose a program or code "
                           "that the toolchain runs or loads, whose choice the bytes then are, "
                           f"so such a package cannot be confirmed: {not_built}")
        if words:
            # The Windows build takes its flags from variables of its own.
            env[("WINDOWS_" if kind == "windows" else "") + variable] = " ".join(words)
    compiler = values.get("compiler command")
    if compiler is not None and kind == "linux":
        if not COMPILERS.fullmatch(compiler):
            raise Stop(f"the build record of {name} gives the compiler command "
                       f"'{shown(compiler)}', which the check does not vouch for: only c++, "
                       f"g++ and clang++ by name are, so such a package cannot be confirmed: "
                       f"{not_built}")
        env["CXX"] = compiler
    arguments = [f"-DBUILD_TYPE={values.get('build type', 'Release')}"]
    if "static runtime" in values:
        arguments.append(f"-DSTATIC_RUNTIME={'ON' if values['static runtime'] == 'yes' else 'OFF'}")
    # A program that its linker did not strip, as a plain configure's, the
    # packing stripped.
    arguments += ["-DSTRIP=OFF"] if values.get("linked stripped") == "no" else []
    return values["commit"], values["SOURCE_DATE_EPOCH"], env, arguments


def git(clone, *args):
    """git on the clone, without git's variables of the caller, which could
    point it at another repository."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    return subprocess.run(["git", "-C", clone, *args], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=BUILD_SECONDS)


def find_commit(clone, commit, name):
    """The clone holds the commit as an object of that name, not a ref."""
    if shutil.which("git") is None:
        raise Stop(f"git is missing, with which the check exports the package's commit from "
                   f"{shown(clone)}: install git, then check again")
    shallow = git(clone, "rev-parse", "--is-shallow-repository")
    if shallow.returncode:
        raise Stop(f"git cannot read {shown(clone)}: {shown(lines_of(shallow.stderr)[0])}")
    found = git(clone, "rev-parse", "--verify", "--quiet", "--end-of-options", commit + "^{commit}")
    if found.returncode == 0 and found.stdout.decode().strip() != commit:
        raise Stop(f"{shown(clone)} holds no commit {commit}, which {name} names: a ref of that "
                   f"name points at {found.stdout.decode().strip()}, which is another commit")
    if found.returncode:
        how = (", as the clone is shallow", "fetch --unshallow") if shallow.stdout.strip() == \
            b"true" else ("", f"fetch origin {commit}")
        raise Stop(f"{shown(clone)} does not hold commit {commit}, which {name} was built "
                   f"from{how[0]}: git -C {shown(clone)} {how[1]}, then check again")


def build(clone, commit, epoch, env, arguments, kind, run, raw_name, name):
    """The package that the commit's own recipe makes in a sandbox that sees
    its sources, read-only, and writes only to tmpfs; the sandbox gives it
    back on its output, never as a file, so nothing that the build leaves
    is opened outside."""
    sources, out = os.path.join(run, "sources"), os.path.join(run, "build")
    os.makedirs(sources)
    exported = git(clone, "archive", f"--output={run}/sources.tar", commit)
    if exported.returncode:
        raise Stop(f"git cannot export commit {commit} from {shown(clone)}: "
                   f"{shown(lines_of(exported.stderr)[0])}")
    subprocess.run([CMAKE, "-E", "tar", "xf", "../sources.tar"], cwd=sources, check=True,
                   stdin=subprocess.DEVNULL, timeout=BUILD_SECONDS)
    os.remove(f"{run}/sources.tar")
    # The folders that the record names as [sources] and [build], this build's.
    # A folder above them is named by levels, [sources]/.. for the parent.
    folders = {"sources": sources, "build": out}
    env = {k: re.sub(r"\[(sources|build)\]((?:/\.\.)*)",
                     lambda m: os.path.normpath(folders[m[1]] + m[2]), v) for k, v in env.items()}
    env = dict(PATH=os.environ.get("PATH", os.defpath), HOME="/tmp", LC_ALL="C",
               SOURCE_DATE_EPOCH=epoch, **env)
    # The recipe says what fails on its error; a package that is a link
    # is none.
    script = '"$@" >/dev/null || exit 2; [ -f "$0" ] && [ ! -h "$0" ] || exit 3; exec cat -- "$0"'
    status, passed, made, err = contained(
        ["sh", "-c", script, f"{out}/{raw_name}", CMAKE, f"-DKIND={kind}", f"-DSOURCE={sources}",
         f"-DBINARY={out}", *arguments, "-P", f"{sources}/cmake/build-package.cmake"],
        env, BUILD_SECONDS, PACKAGE_BYTES, readable=[sources], build=out)
    # What the build says on standard error, indented as not the check's own.
    for line in err.decode("utf-8", "replace").splitlines():
        say("  " + shown(line))
    if passed:
        raise Stop(f"the build of commit {commit} was stopped at the sandbox's bound ({passed}): "
                   "the package is not checked")
    if status == 3:
        raise Stop(f"the build of commit {commit} made no {name} as a file: is the package "
                   "renamed?")
    if status:
        raise Stop(f"the build of commit {commit} failed, as said above: the package is not "
                   "checked")
    return made


def compare_records(theirs, ours):
    """Each kind of record line in which the two differ."""
    sides = [{}, {}]
    for side, lines in zip(sides, (theirs, ours)):
        for line in filter(None, lines):
            side.setdefault(line.split(": ", 1)[0], []).append(shown(line))
    for key in dict.fromkeys([*sides[0], *sides[1]]):
        a, b = (", ".join(side.get(key, [])) or f"no '{shown(key)}:' line" for side in sides)
        if a != b:
            say(f"the package: {a}\n      here: {b}")


def diffoscope(theirs, rebuilt):
    """diffoscope's first lines on both packages, from its own sandbox."""
    if shutil.which("diffoscope") is None:
        say("diffoscope is missing, which shows every byte that differs: install it (Debian's "
            "package diffoscope-minimal) to see them")
        return
    say("diffoscope shows every byte that differs:")
    status, passed, out, err = contained(
        ["diffoscope", "--no-progress", theirs, rebuilt],
        dict(LC_ALL="C.UTF-8", PATH=os.environ.get("PATH", os.defpath)), DIFF_SECONDS,
        DIFF_BYTES, readable=[os.path.dirname(theirs), os.path.dirname(rebuilt)])
    shown_lines = out.decode("utf-8", "replace").splitlines()
    for line in shown_lines[:DIFF_LINES]:
        say("  " + shown(line))
    if passed:
        say(f"  diffoscope was stopped at the sandbox's bound ({passed})")
    elif len(shown_lines) > DIFF_LINES:
        say(f"  ... and {len(shown_lines) - DIFF_LINES} lines more")
    elif status not in (0, 1) or not shown_lines:
        # 1 is diffoscope's "they differ", with what differs; anything else
        # is its failure, whose last line names it (a traceback's first line
        # says nothing).
        say(f"  diffoscope failed (status {status}): {shown(lines_of(err)[-1])}")


def read_sum(given, name, data):
    """The .sha256 beside the name given, as sha256sum -c there reads it."""
    if not os.path.lexists(given + ".sha256"):
        return
    listed = read_regular(given + ".sha256", f"{name}.sha256")
    match = re.fullmatch(rb"([0-9a-f]{64}) [ *](.+)\n?", listed)
    if len(listed) > SUM_BYTES or not match:
        raise Stop(f"{name}.sha256 holds no SHA-256 sum: {AGAIN}, with its .sha256")
    if match.group(2) != os.path.basename(given).encode("utf-8", "surrogateescape"):
        raise Stop(f"{name}.sha256 gives the sum of '{shown(match.group(2))}', not of "
                   f"{name}: {AGAIN}, with its .sha256")
    if match.group(1).decode() != hashlib.sha256(data).hexdigest():
        raise Stop(f"{name} is damaged: its SHA-256 is not the one in {name}.sha256; {AGAIN}")


def check(package, scratch, clone, records):
    given = os.path.abspath(package)
    if not os.path.exists(given):
        raise Stop(f"{shown(given)} does not exist: name a razeni .tar.gz or .zip that does")
    # A link is checked as the file it names, by that file's name.
    real = os.path.realpath(given)
    raw_name = os.path.basename(real)
    name = shown(raw_name)
    if os.path.isdir(real):
        raise Stop(f"{shown(given)} is a folder: name a razeni .tar.gz or .zip")
    if not raw_name.endswith((".tar.gz", ".zip")):
        raise Stop(f"{name} is neither a .tar.gz nor a .zip: name a razeni package")
    kind = "linux" if raw_name.endswith(".tar.gz") else "windows"
    # The build's paths are CMake's arguments, which split at a ';'.
    for what, path in (("the clone", clone), ("the scratch folder", scratch)):
        if ";" in path:
            raise Stop(f"{what} {shown(path)} holds a ';', at which CMake splits the build's "
                       "paths: check from a clone and into a folder whose paths hold none")
    data = read_regular(real, real)
    if len(data) > PACKAGE_BYTES:
        raise Stop(f"{name} is more than {PACKAGE_BYTES} bytes, which no razeni package is: "
                   "it is not one")
    read_sum(given, shown(os.path.basename(given)), data)
    if shutil.which("bwrap") is None:
        raise Stop(f"bwrap is missing, in whose sandbox the check reads and builds a package: "
                   f"{BWRAP}")
    try:
        os.makedirs(scratch, exist_ok=True)
        run = tempfile.mkdtemp(prefix="run-", dir=scratch)
    except OSError as e:
        raise Stop(f"the check cannot make a folder to build in, in {shown(scratch)}: "
                   f"{e.strerror}; name a writable one with -DSCRATCH=<folder>") from None
    # Only the check writes in run: the sandboxes write to tmpfs alone.
    try:
        top = raw_name[:-len(".tar.gz" if kind == "linux" else ".zip")]
        verdict(run, data, raw_name, name, kind, f"{top}/{records[kind == 'windows']}", clone)
    finally:
        shutil.rmtree(run, ignore_errors=True)


def copy(path, data):
    """The check's own copy, the one file that a sandbox sees of a package."""
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as f:
        f.write(data)


def verdict(run, data, raw_name, name, kind, record, clone):
    status, _, _, err = contained(["true"], {}, READ_SECONDS, 0)
    if status:
        raise Stop(f"the sandbox cannot start: {shown(lines_of(err)[0])}; {BWRAP}, where user "
                   "namespaces are allowed")
    copies = [os.path.join(run, folder, raw_name) for folder in ("package", "rebuilt")]
    copy(copies[0], data)
    lines = record_of(copies[0], kind, record, name, False)
    commit, epoch, env, arguments = build_inputs(lines, name, kind)
    find_commit(clone, commit, name)
    if "CXX" in env and shutil.which(env["CXX"]) is None:
        raise Stop(f"{name} was built with {shown(env['CXX'])}, which is not on PATH here: "
                   "install it, then check again")
    say(f"building commit {commit} in {shown(os.path.dirname(run))}")
    made = build(clone, commit, epoch, env, arguments, kind, run, raw_name, name)
    if made == data:
        say(f"{name}: the same bytes as commit {commit} built here")
        return
    copy(copies[1], made)
    compare_records(lines, record_of(copies[1], kind, record, name, True))
    diffoscope(*copies)
    raise Stop(f"{name} is not what commit {commit} gives when built here: the lines above say "
               "how")


def main():
    # A name that the locale cannot write is escaped, not a fault. SIGTERM
    # ends the check as Ctrl-C does.
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="backslashreplace")
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    try:
        check(*sys.argv[1:4], sys.argv[5:7])
        return 0
    except Stop as stop:
        why = str(stop)
    except KeyboardInterrupt:
        why = "the check was stopped before its end: the package is not checked"
    except Exception as e:  # noqa: BLE001 - a fault of the check's own, told in its one line
        why = (f"the check stopped on a fault of its own ({type(e).__name__}: "
               f"{shown(str(e))}): the package is not checked; please report it")
    # Ctrl-C ends CMake too, and with it the reader of this line.
    try:
        sys.stdout.flush()
        print(why, file=sys.stderr, flush=True)
    except OSError:
        pass
    return 1


if __name__ == "reader":
    try:
        print(json.dumps(read_record(*sys.argv[2:4])))
    except MemoryError:
        print(json.dumps(dict(bound="takes more memory to read than the sandbox gives")))
    except Exception as e:  # noqa: BLE001 - every reader's way of saying it is damaged
        print(json.dumps(dict(damaged=f"{type(e).__name__}: {e}")))
elif __name__ == "__main__":
    CMAKE = os.path.realpath(sys.argv[4])
    sys.exit(main())
