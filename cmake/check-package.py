#!/usr/bin/env python3
"""Checks a razeni package against a build of its commit on this machine:
    check-package.py PACKAGE CLONE CMAKE JOBS LINUX-RECORD WINDOWS-RECORD
as check-package.cmake calls it, the RECORDs being where each kind of package
holds its build record. The package chooses which build: its commit, which a
branch or a tag of CLONE must hold, and the recipe's closed options. How to
compile is the caller's: CXX, CXXFLAGS and LDFLAGS, for a ZIP WINDOWS_CXXFLAGS
and WINDOWS_LDFLAGS. The package is read, and the commit built, in sandboxes.
"""

import errno
import gzip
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
import tarfile
import tempfile
import time
import zipfile

# A genuine package is about 0.35 MB and unpacks to about 0.8 MB; its build
# takes a few seconds and under 100 MB. diffoscope's report of the builds of
# two compilers runs to megabytes.
PACKAGE_BYTES, UNPACKED_BYTES, RECORD_BYTES, SUM_BYTES = 4 << 20, 8 << 20, 64 << 10, 4096
ERROR_BYTES, DIFF_BYTES, DIFF_LINES, LINE_CHARS = 64 << 10, 16 << 20, 60, 300
BUILD_SECONDS, READ_SECONDS, DIFF_SECONDS = 600, 30, 120
BUILD_BYTES, SOURCE_BYTES, TMP_BYTES, SHM_BYTES, PROCESS_BYTES = 1 << 30, 64 << 20, 256 << 20, \
    64 << 20, 4 << 30
# The build's folders are the same on every machine, so that no name of the
# caller's reaches a flag; the two above the sources stand for those above
# the caller's clone; a build folder that the record places beside them goes
# there, any other in a folder further off. Where a tool that the sandbox
# runs lies in /check, its tmpfs would hide the tool: the build is then in
# /check-1, or /check-2, ...
TOP, SOURCES, BUILD = "/check", "work/src/razeni", "build"
AGAIN, NOT_BUILT = "get the package again", "the package is not built again"
BWRAP = "install bubblewrap (Debian's and Ubuntu's package bubblewrap), then check again"
# Of /etc only what the toolchain reads: the loader's cache, the alternatives
# that name c++, groff's settings and dpkg's, whose database the record reads.
SYSTEM = ["/usr", "/etc/ld.so.cache", "/etc/alternatives", "/etc/groff", "/etc/dpkg",
          "/var/lib/dpkg"]
# All that the build takes of the record, each in its closed form.
YES_NO = ("yes|no", "yes or no")
TAKES = {"commit": (r"[0-9a-f]{40}|[0-9a-f]{64}", "a commit's 40 or 64 hexadecimal digits"),
         "SOURCE_DATE_EPOCH": (r"[0-9]{1,12}", "a number of seconds"),
         "build type": ("Release|MinSizeRel|RelWithDebInfo|Debug|None", "a build type of CMake's"),
         "static runtime": YES_NO, "linked stripped": YES_NO, "folders mapped": YES_NO,
         "build folder": (r"\[sources\](/\.\.){0,2}(/(?!\.\.?(/|$))[A-Za-z0-9._+-]+)+|elsewhere",
                          "a folder beside the sources, or elsewhere")}
OPTIONS = {"static runtime": "STATIC_RUNTIME", "linked stripped": "STRIP",
           "folders mapped": "MAP_FOLDERS"}
# The GNU build ID of an ELF program: its note's header, then 20 bytes.
BUILD_ID = re.compile(rb"(\x04\0\0\0\x14\0\0\0\x03\0\0\0GNU\0).{20}", re.S)


class Stop(Exception):
    """The one line that ends the check."""


def shown(text):
    """text with what would move the cursor or forge a line escaped, cut to a
    line; main escapes what the locale cannot write."""
    text = text.decode("utf-8", "surrogateescape") if isinstance(text, bytes) else text
    text = "".join(c if c.isprintable() else ascii(c)[1:-1] for c in text)
    return text if len(text) <= LINE_CHARS else text[:LINE_CHARS] + "..."


def say(line):
    print(line, flush=True)


def first(data, last=False):
    lines = data.decode("utf-8", "replace").strip().splitlines() or [""]
    return shown(lines[-1 if last else 0])


def read_regular(path, what, advice):
    """At most PACKAGE_BYTES + 1 bytes of a regular file, opened without
    blocking or following a link, so that a FIFO is named, not waited for."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_NOFOLLOW)
    except OSError as e:
        raise Stop(f"{what} is a symbolic link, which the check does not follow: {AGAIN}, as a "
                   "file" if e.errno == errno.ELOOP else f"{what} cannot be read: {e.strerror}")
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise Stop(f"{what} is not a regular file: {advice}")
    with os.fdopen(fd, "rb") as f:
        return f.read(PACKAGE_BYTES + 1)


def contained(command, env, seconds, out_bytes, stdin=None, extra=(), fds=()):
    """command in a sandbox that sees the system read-only and writes to sized
    tmpfs, with bwrap's extra arguments, ended past seconds or out_bytes of
    output: its status, the bound it passed, its output and its error's end."""
    args = ["bwrap", "--unshare-user", "--unshare-all", "--die-with-parent", "--new-session",
            "--cap-drop", "ALL", "--proc", "/proc", "--dev", "/dev", "--size", str(SHM_BYTES),
            "--tmpfs", "/dev/shm", "--remount-ro", "/dev", "--size", str(TMP_BYTES),
            "--tmpfs", "/tmp", "--clearenv"]
    # Where /usr is not merged, the system is in these folders too.
    for top in ("/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"):
        args += ["--symlink", os.readlink(top), top] if os.path.islink(top) else \
            ["--ro-bind-try", top, top]
    args += [a for path in SYSTEM + TOOLS for a in ("--ro-bind-try", path, path)]
    args += [a for key, value in env.items() for a in ("--setenv", key, value)]

    def limits():
        resource.setrlimit(resource.RLIMIT_AS, (PROCESS_BYTES, PROCESS_BYTES))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    process = subprocess.Popen(args + [*extra, "--remount-ro", "/", "--", *command],
                               stdin=stdin or subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=limits, pass_fds=fds,
                               start_new_session=True)
    out, err, passed, end = b"", b"", None, time.monotonic() + seconds
    try:
        streams = [process.stdout, process.stderr]
        while streams and not passed:
            for stream in select.select(streams, [], [], 0.05)[0]:
                chunk = os.read(stream.fileno(), 1 << 16)
                if not chunk:
                    streams.remove(stream)
                elif stream is process.stdout:
                    out += chunk
                else:
                    err = (err + chunk)[-ERROR_BYTES:]
            passed = f"more than {seconds} s" if time.monotonic() > end else \
                f"more than {out_bytes} bytes of output" if len(out) > out_bytes else None
    finally:
        # However the check ends, the sandbox goes first, bwrap's processes
        # that have not yet reached its own session among them.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        process.stdout.close()
        process.stderr.close()
    if process.returncode < 0 and not passed:
        passed = f"signal {-process.returncode}, at a bound of memory or time"
    return process.returncode, passed, out, err


def read_record(kind, record):
    """In the reading sandbox: the package on standard input, read whole as
    its name says it is packed and no further, so that damage anywhere is
    named; its record, and digests of its entries with and without the
    program's build ID."""
    data, entries, text = io.BytesIO(sys.stdin.buffer.read(PACKAGE_BYTES + 1)), [], None
    large = dict(bound=f"unpacks to more than {UNPACKED_BYTES} bytes")
    if kind == "linux":
        with gzip.GzipFile(fileobj=data) as stream:
            unpacked = stream.read(UNPACKED_BYTES + 1)
        if len(unpacked) > UNPACKED_BYTES:
            return large
        with tarfile.open(fileobj=io.BytesIO(unpacked), mode="r:") as archive:
            for m in archive:
                content = archive.extractfile(m).read() if m.isreg() else m.linkname.encode()
                entries.append((m.get_info(), content))
                text = content if m.name == record and m.isreg() else text
    else:
        with zipfile.ZipFile(data) as archive:
            if sum(i.file_size for i in archive.infolist()) > UNPACKED_BYTES:
                return large
            for i in archive.infolist():
                entries.append(((i.filename, i.date_time, i.external_attr, i.extra),
                                archive.read(i)))
                regular = (i.external_attr >> 16) & 0o170000 in (0, 0o100000)
                text = entries[-1][1] if i.filename == record and regular else text
    if text is not None and len(text) > RECORD_BYTES:
        return dict(bound=f"has a build record of more than {RECORD_BYTES} bytes")
    digests = [hashlib.sha256(), hashlib.sha256()]
    for header, content in entries:
        for digest, body in zip(digests, (content, BUILD_ID.sub(rb"\1" + bytes(20), content))):
            digest.update(f"{header!r} {len(body)}\n".encode() + body)
    return dict(record=None if text is None else text.decode("utf-8", "replace"),
                digests=[d.hexdigest() for d in digests])


def record_of(data, kind, record, name, ours):
    """The record and digests of a package, read in a sandbox that sees this
    script alone. A line blames the check, not the package, for the check's
    own build (ours)."""
    whose, script = f"the package that the check built of {name}" if ours else name, \
        os.path.realpath(__file__)
    run = "import runpy, sys; runpy.run_path(sys.argv[1], run_name='reader')"
    with tempfile.TemporaryFile() as stdin:
        stdin.write(data)
        stdin.seek(0)
        status, passed, out, err = contained(
            [os.path.realpath(sys.executable), "-I", "-c", run, script, kind, record],
            dict(LC_ALL="C.UTF-8"), READ_SECONDS, 1 << 20, stdin, ["--ro-bind", script, script])
    try:
        answer = json.loads(out) if not (passed or status) else None
    except ValueError:
        answer = None
    if answer is None:
        raise Stop(f"reading {whose} went past the sandbox's bounds "
                   f"({passed or first(err) or 'nothing came'}): it is not checked")
    if "bound" in answer:
        raise Stop(f"{whose} {answer['bound']}, which no razeni package does: it is not one")
    if "damaged" in answer:
        blame = "the check's build is at fault" if ours else AGAIN
        raise Stop(f"{whose} is damaged: {shown(answer['damaged'])}; {blame}")
    if answer["record"] is None:
        raise Stop(f"{whose} holds no {shown(record)}: it is not a razeni package of that name")
    return answer["record"].split("\n"), answer["digests"]


def build_inputs(record, name):
    """The record's values, and the arguments of the recipe that they choose."""
    values = {}
    for key, colon, value in (line.partition(": ") for line in record):
        values.setdefault(key, value) if colon else None
    for key in ("commit", "SOURCE_DATE_EPOCH"):
        if key not in values:
            raise Stop(f"the build record of {name} has no '{key}:' line: {NOT_BUILT}")
    if "uncommitted changes" in values["commit"]:
        raise Stop(f"{name} was built from a tree with uncommitted changes, which no commit "
                   f"holds: {NOT_BUILT}")
    for key, (form, what) in TAKES.items():
        if key in values and not re.fullmatch(form, values[key]):
            what = "in capitals, which git never writes" if key == "commit" and re.fullmatch(
                form, values[key].lower()) else f"not {what}"
            raise Stop(f"the build record of {name} gives {key} '{shown(values[key])}', {what}: "
                       f"{NOT_BUILT}")
    place = build_folder("", values)
    if place == f"/{SOURCES}" or f"/{SOURCES}".startswith(place + "/"):
        raise Stop(f"the build record of {name} gives build folder '{values['build folder']}', "
                   f"which holds the sources: {NOT_BUILT}")
    return values, [f"-DBUILD_TYPE={values.get('build type', 'Release')}"] + [
        f"-D{option}={'ON' if values[key] == 'yes' else 'OFF'}"
        for key, option in OPTIONS.items() if key in values]


def build_folder(top, values):
    """Where the build goes in the sandbox's folder top: where the record
    places it beside the sources, else further off."""
    place = values.get("build folder", "elsewhere")
    return f"{top}/{BUILD}" if place == "elsewhere" else \
        os.path.normpath(f"{top}/{SOURCES}/{place[len('[sources]/'):]}")


def your_build(kind, clone, values, name):
    """Your compiler and flags, as the build's environment, or a stop where
    the record's are not yours. A record names the clone's folder as
    [sources], and a folder above it that a prefix map names by its levels
    ([sources]/.. for the parent), as build-record.cmake writes them."""
    real = os.path.realpath(clone)
    above = {os.path.dirname(real): "[sources]/..",
             os.path.dirname(os.path.dirname(real)): "[sources]/../.."}

    def mapped(m):
        old = os.path.realpath(m[2])
        return m[1] + (above[old] if old in above and old not in (real, "/") else m[2]) + "="
    prefix, env, differ = "WINDOWS_" if kind == "windows" else "", {}, []
    for key in ("CXXFLAGS", "LDFLAGS", "compiler command")[:3 if kind == "linux" else 2]:
        variable = prefix + key if "FLAGS" in key else "CXX"
        given = os.environ.get(variable, "")
        recorded = re.sub(r"(-f[a-z]+-prefix-map=)([^= ]+)=", mapped, " ".join(
            given.split())).replace(real, "[sources]") if "FLAGS" in key else \
            os.path.basename((given or "c++").split()[0])
        env.update({variable: given if variable == "CXX" else recorded} if given else {})
        theirs = values.get(key, "none")
        if theirs.split() != (recorded.split() or ["none"]):
            yours_are = f"yours is '{recorded}'" if variable == "CXX" else \
                f"your {variable} are '{recorded}'" if recorded else f"you give no {variable}"
            differ.append(f"{key} '{shown(theirs)}', and {yours_are}" if theirs != "none" else
                          f"no {key}, and {yours_are}")
    if differ:
        raise Stop(f"{name} was built with {'; with '.join(differ)}: the check builds only with "
                   "the compiler and flags of the one who checks; to check a package built with "
                   "your distribution's flags, export those you trust, then check again")
    return env


def git(where, *args, clean=False, given=None, quiet=False):
    """git's output, without the caller's git variables, which could point it
    at another repository, and without replace objects; clean, also without
    any setting or attribute but the repository's own. Stops where git fails,
    unless quiet."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    if clean:
        env.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull, GIT_ATTR_NOSYSTEM="1")
        args = ("-c", f"core.attributesFile={os.devnull}", *args)
    done = subprocess.run(["git", "--no-replace-objects", "-C", where, *args], env=env,
                          input=given, stdin=None if given else subprocess.DEVNULL,
                          capture_output=True, timeout=BUILD_SECONDS)
    if done.returncode and not quiet:
        raise Stop(f"git cannot read {shown(where)}: {first(done.stderr)}")
    return done.stdout if done.returncode == 0 else None


def find_commit(clone, commit, name, view):
    """The branch or tag of the clone that holds the commit, decided from its
    refs alone: they are copied into view, which borrows the clone's objects
    and nothing else, so that no replace ref, setting or lazy fetch of the
    clone's reaches what is asked of the commit."""
    if shutil.which("git") is None:
        raise Stop(f"git is missing, with which the check exports the package's commit from "
                   f"{shown(clone)}: install git, then check again")
    form = git(clone, "rev-parse", "--show-object-format").decode().strip()
    if len(commit) != {"sha1": 40, "sha256": 64}.get(form):
        raise Stop(f"{name} names commit {commit}, of {len(commit)} digits, and {shown(clone)} "
                   f"is a {form} repository, whose commits have other lengths: check it in a "
                   "clone of the repository that it was built from")
    common = os.path.join(clone, os.fsdecode(git(clone, "rev-parse", "--git-common-dir").strip()))
    refs = git(clone, "for-each-ref", "--format=create %(refname) %(objectname)", "refs/heads",
               "refs/tags")
    head = (git(clone, "rev-parse", "--verify", "--quiet", "HEAD", quiet=True) or b"").split()
    current = (git(clone, "symbolic-ref", "--quiet", "HEAD", quiet=True) or b"").strip()
    git(os.path.dirname(view), "init", "--quiet", "--bare", "--template=",
        f"--object-format={form}", view, clean=True)
    with open(os.path.join(view, "objects", "info", "alternates"), "w") as f:
        f.write(os.path.join(os.path.abspath(common), "objects") + "\n")
    shallow = os.path.join(common, "shallow")
    if os.path.exists(shallow):
        shutil.copy(shallow, os.path.join(view, "shallow"))
    git(view, "update-ref", "--stdin", clean=True, given=refs)
    kind = (git(view, "cat-file", "-t", commit, clean=True, quiet=True) or b"").decode().strip()
    if kind not in ("", "commit"):
        raise Stop(f"{name} names {commit}, which is a {kind} in {shown(clone)}, not a commit: "
                   "it is no build record's commit")
    held = []
    if kind:
        held = [r for how, refs in (("--points-at", "refs/tags"), ("--contains", "refs/heads"),
                                    ("--contains", "refs/tags"))
                for r in sorted(git(view, "for-each-ref", how, commit, "--format=%(refname)",
                                    refs, clean=True).split(), key=lambda r: r != current)]
        if head and git(view, "merge-base", "--is-ancestor", commit, head[0], clean=True,
                        quiet=True) is not None:
            held.append(b"HEAD")
    if held:
        return re.sub("^refs/heads/", "branch ", re.sub("^refs/tags/", "tag ", held[0].decode()))
    how = "once you trust it, make one that does (git -C {} branch <name> " + commit + ")" \
        if kind else "the clone is shallow: git -C {} fetch --unshallow" \
        if os.path.exists(shallow) else \
        "nor does the clone hold it: fetch the branch or tag that holds it (git -C {} fetch " \
        "origin <branch or tag>)"
    raise Stop(f"no branch or tag of {shown(clone)} holds commit {commit}, which {name} was "
               f"built from; {how.format(shown(clone))}, then check again")


def top_folder():
    """The sandbox's folder that holds the sources and the build: the first of
    /check, /check-1, ... in which no folder lies that the sandbox sees."""
    seen = [path + "/" for path in SYSTEM + TOOLS]
    tops = (TOP + (f"-{i}" if i else "") for i in range(len(seen) + 1))
    return next(top for top in tops if not any(path.startswith(top + "/") for path in seen))


def sources_of(clone, view, commit, folder, build_at):
    """The commit's files as bwrap's arguments, each written to a tmpfs of the
    sandbox in folder from a file in memory, and that tmpfs then made
    read-only, but for the build folder build_at, where it lies in it."""
    if git(clone, "config", "--get-regexp", r"^(remote\..*\.promisor|extensions\.partialclone)$",
           quiet=True):
        # A partial clone fetches what it lacks of a commit that it holds.
        git(clone, "archive", commit, quiet=True)
    exported = git(view, "archive", commit, clean=True)
    args, fds = ["--size", str(SOURCE_BYTES), "--tmpfs", folder], []
    with tarfile.open(fileobj=io.BytesIO(exported), mode="r:") as archive:
        for m in archive:
            path = f"{folder}/{m.name}"
            if m.isdir() or m.issym():
                args += ["--dir", path] if m.isdir() else ["--symlink", m.linkname, path]
            elif m.isreg():
                fds.append(os.memfd_create("source", 0))
                os.write(fds[-1], archive.extractfile(m).read())
                os.lseek(fds[-1], 0, os.SEEK_SET)
                args += ["--perms", f"{m.mode & 0o755:o}", "--file", str(fds[-1]), path]
    if build_at.startswith(folder + "/"):
        args += ["--dir", build_at]
    return args + ["--remount-ro", folder, "--size", str(BUILD_BYTES), "--tmpfs", build_at], fds


def build(clone, view, commit, values, env, arguments, kind, raw_name, jobs):
    """The package that the commit's own recipe makes in a sandbox that sees
    its sources read-only and writes only to tmpfs; the sandbox gives it back
    on its output, never as a file."""
    top = top_folder()
    folders = {"sources": f"{top}/{SOURCES}", "build": build_folder(top, values)}
    env = {k: re.sub(r"\[(sources|build)\]((?:/\.\.)*)",
                     lambda m: os.path.normpath(folders[m[1]] + m[2]), v) for k, v in env.items()}
    env = dict(PATH=os.environ.get("PATH", os.defpath), HOME="/tmp", LC_ALL="C",
               SOURCE_DATE_EPOCH=values["SOURCE_DATE_EPOCH"], CMAKE_BUILD_PARALLEL_LEVEL=jobs,
               **env)
    # The recipe says what fails on its error; a package that is a link is none.
    script = '"$@" >/dev/null || exit 2; [ -f "$0" ] && [ ! -h "$0" ] || exit 3; exec cat -- "$0"'
    sources, fds = sources_of(clone, view, commit, folders["sources"], folders["build"])
    try:
        status, passed, made, err = contained(
            ["sh", "-c", script, f"{folders['build']}/{raw_name}", CMAKE, f"-DKIND={kind}",
             f"-DBINARY={folders['build']}", *arguments, "-P",
             f"{folders['sources']}/cmake/build-package.cmake"],
            env, BUILD_SECONDS, PACKAGE_BYTES, fds=fds,
            extra=["--size", str(1 << 20), "--tmpfs", top, *sources])
    finally:
        for fd in fds:
            os.close(fd)
    if passed:
        raise Stop(f"the build of commit {commit} was stopped at the sandbox's bound ({passed}): "
                   "the package is not checked")
    # What a failed build said on its error, indented as not the check's own.
    for line in err.decode("utf-8", "replace").splitlines() if status else ():
        say("  " + shown(line))
    if status:
        raise Stop(f"the build of commit {commit} made no {shown(raw_name)} as a file: is the "
                   "package renamed?" if status == 3 else f"the build of commit {commit} "
                   "failed, as said above: the package is not checked")
    return made


def explain(run, raw_name, theirs, ours):
    """Each kind of record line in which the two differ, then diffoscope's
    first lines on both packages, from its own sandbox."""
    sides = [{}, {}]
    for side, (record, _) in zip(sides, (theirs, ours)):
        for line in filter(None, record):
            side.setdefault(line.split(": ", 1)[0], []).append(shown(line))
    for key in dict.fromkeys([*sides[0], *sides[1]]):
        a, b = (", ".join(side.get(key, [])) or f"no '{shown(key)}:' line" for side in sides)
        if a != b:
            say(f"the package: {a}\n      here: {b}")
    if shutil.which("diffoscope") is None:
        return say("diffoscope is missing, which shows every byte that differs: install it "
                   "(Debian's package diffoscope-minimal) to see them")
    say("diffoscope shows every byte that differs:")
    copies = [os.path.join(run, folder, raw_name) for folder in ("package", "rebuilt")]
    for path, (_, data) in zip(copies, (theirs, ours)):
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(data)
    status, passed, out, err = contained(
        ["diffoscope", "--no-progress", *copies], dict(LC_ALL="C.UTF-8", PATH=os.defpath),
        DIFF_SECONDS, DIFF_BYTES, extra=["--ro-bind", run, run])
    lines = out.decode("utf-8", "replace").splitlines()
    for line in lines[:DIFF_LINES]:
        say("  " + shown(line))
    if passed:
        say(f"  diffoscope was stopped at the sandbox's bound ({passed})")
    elif len(lines) > DIFF_LINES:
        say(f"  ... and {len(lines) - DIFF_LINES} lines more")
    elif status not in (0, 1) or not lines:
        # 1 is diffoscope's "they differ"; anything else is its failure,
        # whose last line names it.
        say(f"  diffoscope failed (status {status}): {first(err, last=True)}")


def read_sum(given, name, data):
    """The .sha256 beside the name given, read as sha256sum -c reads it there:
    lines of a sum and a name, or in the --tag form, in capitals or not."""
    if not os.path.lexists(given + ".sha256"):
        return
    listed = read_regular(given + ".sha256", f"{name}.sha256",
                          f"{AGAIN}, with its .sha256 as a file")
    sums = {}
    for line in listed[:SUM_BYTES].splitlines():
        plain = re.fullmatch(rb"\\?([0-9a-fA-F]{64}) [ *]?(.+?)", line)
        tag = re.fullmatch(rb"\\?SHA256 \((.+)\) ?= ?([0-9a-fA-F]{64})", line)
        if plain or tag:
            hexes, file = plain.groups() if plain else tag.groups()[::-1]
            if line.startswith(b"\\"):
                file = file.replace(b"\\n", b"\n").replace(b"\\\\", b"\\")
            sums.setdefault(file, hexes.decode().lower())
    if len(listed) > SUM_BYTES or not sums:
        raise Stop(f"{name}.sha256 holds no SHA-256 sum: {AGAIN}, with its .sha256")
    ours = os.path.basename(given).encode("utf-8", "surrogateescape")
    if ours not in sums:
        raise Stop(f"{name}.sha256 gives the sum of '{shown(next(iter(sums)))}', not of "
                   f"{name}: {AGAIN}, with its .sha256")
    if sums[ours] != hashlib.sha256(data).hexdigest():
        raise Stop(f"{name} is damaged: its SHA-256 is not the one in {name}.sha256; {AGAIN}")


def check(package, clone, jobs, records):
    given = os.path.abspath(package)
    if not os.path.exists(given):
        raise Stop(f"{shown(given)} does not exist: name a razeni .tar.gz or .zip that does")
    # A link is checked as the file it names, by that file's name.
    real = os.path.realpath(given)
    raw_name = os.path.basename(real)
    name, kind = shown(raw_name), "windows" if raw_name.endswith(".zip") else "linux"
    if os.path.isdir(real):
        raise Stop(f"{shown(given)} is a folder: name a razeni .tar.gz or .zip")
    if not raw_name.endswith((".tar.gz", ".zip")):
        raise Stop(f"{name} is neither a .tar.gz nor a .zip: name a razeni package")
    data = read_regular(real, shown(real), "name a razeni .tar.gz or .zip")
    if len(data) > PACKAGE_BYTES:
        raise Stop(f"{name} is more than {PACKAGE_BYTES} bytes, which no razeni package is: "
                   "it is not one")
    read_sum(given, shown(os.path.basename(given)), data)
    if shutil.which("bwrap") is None:
        raise Stop(f"bwrap is missing, in whose sandbox the check reads and builds a package: "
                   f"{BWRAP}")
    status, _, _, err = contained(["true"], {}, READ_SECONDS, 0)
    if status:
        raise Stop(f"the sandbox cannot start: {first(err)}; {BWRAP}, where user namespaces "
                   "are allowed")
    record = raw_name[:-len(".zip" if kind == "windows" else ".tar.gz")] + "/" + \
        records[kind == "windows"]
    theirs = record_of(data, kind, record, name, False)
    values, arguments = build_inputs(theirs[0], name)
    env = your_build(kind, clone, values, name)
    compiler = shutil.which(env.get("CXX", "c++").split()[0])
    if kind == "linux" and compiler is None:
        raise Stop(f"the compiler {shown(env.get('CXX', 'c++'))} is not on your PATH: install "
                   "it, or export CXX naming one that is, then check again")
    if kind == "linux" and not os.path.realpath(compiler).startswith("/usr/"):
        TOOLS.append(os.path.dirname(os.path.dirname(os.path.realpath(compiler))))
    commit = values["commit"]
    try:
        run = tempfile.mkdtemp(prefix="razeni-check-")
    except OSError as e:
        raise Stop(f"the check cannot make a folder in {tempfile.gettempdir()}: {e.strerror}")
    try:
        held = find_commit(clone, commit, name, os.path.join(run, "view"))
        say(f"building commit {commit} ({held}) in a sandbox")
        made = build(clone, os.path.join(run, "view"), commit, values, env, arguments, kind,
                     raw_name, jobs)
        if made == data:
            said = ", ".join(f"CXX={shown(value)}" if variable == "CXX" else
                             f"your {variable} '{shown(os.environ[variable])}'"
                             for variable, value in env.items() if value != "c++")
            return say(f"{name}: the same bytes as commit {commit} ({held}) built here" +
                       (f" with {said}" if said else ""))
        ours = record_of(made, kind, record, name, True)
        if ours[0] == theirs[0] and ours[1][0] != theirs[1][0] and ours[1][1] == theirs[1][1]:
            raise Stop(f"{name} differs from commit {commit} built here only in its program's "
                       "build ID, a hash of the whole link, debugging information included: a "
                       "build with -g puts its folders' names there unless they are mapped "
                       "(-ffile-prefix-map), as the recipe maps its own")
        explain(run, raw_name, (theirs[0], data), (ours[0], made))
        raise Stop(f"{name} is not what commit {commit} gives when built here: the lines above "
                   "say how")
    finally:
        shutil.rmtree(run, ignore_errors=True)


def main():
    # A name that the locale cannot write is escaped, not a fault. SIGTERM and
    # a hang-up end the check as Ctrl-C does.
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="backslashreplace")
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, signal.default_int_handler)
    try:
        check(sys.argv[1], sys.argv[2], sys.argv[4], sys.argv[5:7])
        return 0
    except Stop as stop:
        why = str(stop)
    except KeyboardInterrupt:
        why = "the check was stopped before its end: the package is not checked"
    except Exception as e:  # noqa: BLE001 - a fault of the check's own, told in its one line
        why = (f"the check stopped on a fault of its own ({type(e).__name__}: {shown(str(e))}): "
               "the package is not checked; please report it")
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
    CMAKE = os.path.realpath(sys.argv[3])
    # The interpreter and the cmake of the check may be a user's own.
    TOOLS = sorted({t for t in (os.path.realpath(sys.base_prefix),
                                os.path.dirname(os.path.dirname(CMAKE)))
                    if not (t + "/").startswith("/usr/")})
    sys.exit(main())
