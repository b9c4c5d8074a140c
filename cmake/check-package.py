#!/usr/bin/env python3
"""Checks a razeni package against a build of its commit on this machine.

Called by check-package.cmake, which says how to use it, as
    check-package.py PACKAGE SCRATCH CLONE CMAKE LINUX-FILES WINDOWS-FILES
the FILES being what cmake/layout.cmake lists for each kind, joined by '|'.

The package comes from someone else. Past its size and its sum, it is read
only in a sandbox (bubblewrap), and its commit is built in another: each
sees the system read-only and a folder of its own, and neither the network,
the home folders, /tmp nor the caller's files; each is bounded in time,
memory and disk. The record's values are taken as they are, as arguments
and environment values, never through a shell. The one line that says why
a package fails goes to standard error, with status 1; every name from
outside is shown escaped.
"""

import errno
import hashlib
import json
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

# A genuine package is about 0.35 MB and unpacks to about 0.8 MB in 12
# entries; its build takes a few seconds and under 100 MB of disk.
PACKAGE_BYTES, UNPACKED_BYTES, ENTRIES = 4 << 20, 8 << 20, 64
RECORD_BYTES, SUM_BYTES, SHOWN_BYTES, DIFF_LINES = 64 << 10, 4096, 64 << 10, 60
# A genuine listing takes about 2 KB.
LISTING_BYTES = 1 << 20
BUILD_SECONDS, READ_SECONDS, DIFF_SECONDS = 600, 30, 120
DISK_BYTES, MEMORY_BYTES, TMP_BYTES, SHM_BYTES = 2 << 30, 4 << 30, 256 << 20, 64 << 20
# Processes that a sandbox may start beside the user's own; a genuine build
# runs a few dozen at once.
PROCESSES = 512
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
BUILD_TYPES = ("Release", "MinSizeRel", "RelWithDebInfo", "Debug", "None")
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
# The linker's options after -Wl, one a comma: its -z keywords and ordering,
# optimisation and tables.
LINKER = re.compile(r"-z|-O[0-9]|--(no-)?as-needed|--sort-common|--hash-style=[a-z]+"
                    r"|--build-id(=[a-z0-9]+)?|--gc-sections|--icf=[a-z]+|--(enable|disable)"
                    r"-new-dtags|--no-undefined|--warn-common|-Bsymbolic(-functions)?")
LINKER_Z = re.compile(r"[a-z][a-z-]*(=[0-9a-z]+)?")
COMPILERS = re.compile(r"([a-z0-9_]+-linux-gnu-)?(c\+\+|g\+\+|clang\+\+)(-[0-9]+)?")


def vouched(word):
    """Whether the check vouches for a flag, its folders put back as /."""
    if FAMILIES.fullmatch(word):
        return True
    for pass_through, family in (("-Wp,", FAMILIES), ("-Wl,", LINKER)):
        if word.startswith(pass_through):
            items = word[len(pass_through):].split(",")
            if pass_through == "-Wp,":
                return all(re.fullmatch(r"-[DU][A-Za-z_][A-Za-z0-9_]*(=[A-Za-z0-9_.+-]*)?", i)
                           for i in items)
            after_z = False
            for item in items:
                if not (LINKER_Z.fullmatch(item) if after_z else family.fullmatch(item)):
                    return False
                after_z = not after_z and item == "-z"
            return not after_z
    return False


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


def first_line(text):
    return shown((text.decode(errors="replace").strip().split("\n") or [""])[0])


def read_regular(path, limit, what, follow=True, dir_fd=None, fix=AGAIN + ", as a file"):
    """At most limit + 1 bytes of path, a regular file, opened without
    blocking so that a FIFO is named, not waited for; without follow, a
    link is not followed, and is named."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY |
                     (0 if follow else os.O_NOFOLLOW), dir_fd=dir_fd)
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise Stop(f"{shown(what)} is a symbolic link, which the check does not follow: "
                       f"{fix}") from None
        raise Stop(f"{shown(what)} cannot be read: {e.strerror}") from None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise Stop(f"{shown(what)} is not a regular file: name a razeni .tar.gz or .zip")
        return f.read(limit + 1)


def size_of(folder):
    """The disk that folder takes, as far as a build that changes it lets
    it be seen; without recursion, as the tree may be deep."""
    total, folders = 0, [folder]
    while folders:
        try:
            with os.scandir(folders.pop()) as entries:
                for entry in entries:
                    if entry.is_dir(follow_symlinks=False):
                        folders.append(entry.path)
                    total += entry.stat(follow_symlinks=False).st_blocks * 512
        except OSError:
            pass
    return total


def remove(folder):
    """folder and all in it, without following a link: by rm, which takes a
    tree of any depth, where Python's own walk would run out of stack."""
    if shutil.which("rm") is None:
        shutil.rmtree(folder, ignore_errors=True)
        return
    subprocess.run(["rm", "-rf", "--one-file-system", "--", folder], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def processes_of_user():
    """How many processes the user runs, whose count the kernel bounds."""
    count = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            count += os.stat(f"/proc/{pid}").st_uid == os.getuid()
        except OSError:
            pass
    return count


def contained(command, env, seconds, logs, writable=None, readable=()):
    """command run in a sandbox that sees the system and readable read-only
    and writable as itself, ended past seconds or DISK_BYTES in writable:
    its status, the bound it passed, and the start of its output and error,
    which go through files in logs."""
    # Where it may write, each bounded: /tmp and /dev/shm in size, its one
    # folder by the poll below; / and /dev are read-only.
    args = ["bwrap", "--unshare-user", "--unshare-all", "--die-with-parent", "--new-session",
            "--cap-drop", "ALL", "--proc", "/proc", "--dev", "/dev", "--size", str(SHM_BYTES),
            "--tmpfs", "/dev/shm", "--remount-ro", "/dev", "--size", str(TMP_BYTES),
            "--tmpfs", "/tmp", "--clearenv"]
    args += [a for top in ("/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32")
             if os.path.islink(top) for a in ("--symlink", os.readlink(top), top)]
    # The interpreter and the cmake of the check may be a user's own.
    tools = {os.path.realpath(sys.base_prefix), os.path.dirname(os.path.dirname(CMAKE))}
    for path in SYSTEM + sorted(t for t in tools if not (t + "/").startswith("/usr/")):
        args += ["--ro-bind-try", path, path]
    args += ["--bind", writable, writable] if writable else []
    for path in readable:
        args += ["--ro-bind", path, path]
    for key, value in env.items():
        args += ["--setenv", key, value]
    args += ["--remount-ro", "/"]
    # The kernel counts a user's processes, but not root's.
    processes = processes_of_user() + PROCESSES

    def bounds():
        resource.setrlimit(resource.RLIMIT_NPROC, (processes, processes))
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_BYTES, MEMORY_BYTES))
        resource.setrlimit(resource.RLIMIT_FSIZE, (DISK_BYTES // 4, DISK_BYTES // 4))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    with tempfile.TemporaryFile(dir=logs) as out, tempfile.TemporaryFile(dir=logs) as err:
        process = subprocess.Popen(args + ["--", *command], stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err, preexec_fn=bounds)
        end, passed = time.monotonic() + seconds, None
        try:
            while process.poll() is None and not passed:
                if time.monotonic() > end:
                    passed = f"more than {seconds} s"
                elif writable and size_of(writable) > DISK_BYTES:
                    passed = f"more than {DISK_BYTES} bytes of disk"
                time.sleep(0.05)
        finally:
            # However the check ends, the sandbox goes first.
            process.kill()
            process.wait()
        if process.returncode < 0 and not passed:
            passed = f"signal {-process.returncode}, at a bound of memory or time"
        out.seek(0)
        err.seek(0)
        return process.returncode, passed, out.read(LISTING_BYTES), err.read(SHOWN_BYTES)


def listing(path, record):
    """Inside the sandbox, by Python's own readers: each entry's name, type,
    mode, owner, time and sum, and the text of the entry named record."""
    entries, sizes, text = [], [0], None

    def add(name, kind, mode, owner, when, size, stream):
        nonlocal text
        sizes[0] += size
        if len(entries) == ENTRIES or sizes[0] > UNPACKED_BYTES:
            raise Stop(f"holds more than {ENTRIES} entries" if len(entries) == ENTRIES else
                       f"unpacks to more than {UNPACKED_BYTES} bytes")
        digest, data = hashlib.sha256(), b""
        for chunk in iter(lambda: stream.read(1 << 16), b"") if stream else ():
            digest.update(chunk)
            data += chunk if name == record and len(data) <= RECORD_BYTES else b""
        if name == record and kind == "a file":
            if len(data) > RECORD_BYTES:
                raise Stop(f"has a build record of more than {RECORD_BYTES} bytes")
            text = data.decode("utf-8", "replace")
        entries.append(dict(name=name, type=kind, mode=f"{mode & 0o7777:04o}", owner=owner,
                            time=when, sum=digest.hexdigest() if stream else None))
    if path.endswith(".tar.gz"):
        import gzip
        import tarfile
        # The whole stream first, to its sum and length at the end: damage
        # anywhere in it is named, not taken for an archive that ends early.
        with gzip.open(path) as stream:
            unpacked = 0
            while chunk := stream.read(1 << 16):
                unpacked += len(chunk)
                if unpacked > UNPACKED_BYTES:
                    raise Stop(f"unpacks to more than {UNPACKED_BYTES} bytes")
        with tarfile.open(path, "r:gz") as archive:
            for m in archive:
                kind = next(k for test, k in (
                    (m.isreg, "a file"), (m.isdir, "a folder"), (m.issym, "a symbolic link"),
                    (m.islnk, "a hard link"), (m.isfifo, "a FIFO"), (m.isdev, "a device"),
                    (lambda: True, "a special entry")) if test())
                add(m.name + "/" * m.isdir(), kind, m.mode,
                    f"{m.uid}/{m.gid} {m.uname or '-'}/{m.gname or '-'}", str(m.mtime), m.size,
                    archive.extractfile(m) if m.isreg() else None)
    else:
        import zipfile
        with zipfile.ZipFile(path) as archive:
            for i in archive.infolist():
                mode = i.external_attr >> 16 if i.create_system == 3 else 0
                kind = ("a symbolic link" if stat.S_ISLNK(mode) else "a folder" if i.is_dir()
                        else "a file" if stat.S_IFMT(mode) in (0, stat.S_IFREG)
                        else "a special entry")
                add(i.filename, kind, mode, "-", "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time,
                    i.file_size, archive.open(i) if kind == "a file" else None)
    return dict(entries=entries, record=text)


def read_package(path, logs, name, record, ours):
    """The listing of the package at path, read in a sandbox that sees it
    and this script alone. A line blames the check, not the package, for
    the check's own build (ours)."""
    whose = f"the package that the check built of {name}" if ours else name
    script = os.path.realpath(__file__)
    status, passed, out, err = contained(
        [os.path.realpath(sys.executable), "-I", script, "--list", path, record],
        dict(LC_ALL="C.UTF-8"), READ_SECONDS, logs, readable=[os.path.dirname(path), script])
    try:
        answer = json.loads(out) if not (passed or status) else None
    except ValueError:
        answer = None
    if answer is None:
        raise Stop(f"reading {whose} went past the sandbox's bounds "
                   f"({passed or first_line(err) or 'no listing came'}): it is not checked")
    if "bound" in answer:
        raise Stop(f"{whose} {answer['bound']}, which no razeni package does: it is not one")
    if "damaged" in answer:
        blame = "the check's build is at fault" if ours else AGAIN
        raise Stop(f"{whose} is damaged: {shown(answer['damaged'])}; {blame}")
    return answer


def refuse_strange_entries(entries, name, top, files):
    """A razeni package holds its top folder, its files and their folders,
    each once, and nothing else."""
    allowed = {top: "a folder"}
    for f in files:
        parts = f.split("/")
        allowed.update({"/".join([top, *parts[:k]]): "a folder" for k in range(1, len(parts))})
        allowed[f"{top}/{f}"] = "a file"
    seen = set()
    for entry in entries:
        path = entry["name"][:-1] if entry["type"] == "a folder" else entry["name"]
        problem = ("is none of a razeni package's" if path not in allowed else
                   f"is {entry['type']}, where a razeni package has {allowed[path]}"
                   if entry["type"] != allowed[path] else "comes twice" if path in seen else "")
        if problem:
            raise Stop(f"{name} is not a razeni package: its entry '{shown(entry['name'])}' "
                       f"{problem}; cmake/layout.cmake lists what one holds")
        seen.add(path)


def build_inputs(record, name, kind):
    """The commit, the epoch, and the build's environment and arguments."""
    def value(key):
        return next((line[len(key) + 2:] for line in record if line.startswith(key + ": ")),
                    None)
    commit, epoch = value("commit"), value("SOURCE_DATE_EPOCH")
    for key, given in (("commit", commit), ("SOURCE_DATE_EPOCH", epoch)):
        if given is None:
            raise Stop(f"the build record of {name} has no '{key}:' line: the package cannot "
                       "be built again to compare")
    if "uncommitted changes" in commit:
        raise Stop(f"{name} was built from a tree with uncommitted changes, which no commit "
                   "holds: it cannot be built again to compare")
    if not re.fullmatch(r"[0-9a-f]{40}|[0-9a-f]{64}", commit):
        raise Stop(f"{name} names no commit ({shown(commit)}): it cannot be built again "
                   "to compare")
    if not re.fullmatch(r"[0-9]{1,12}", epoch):
        raise Stop(f"the build record of {name} gives SOURCE_DATE_EPOCH '{shown(epoch)}', "
                   "not a number of seconds: the package cannot be built again to compare")
    env, not_built = {}, "the package is not built again"
    for variable in ("CXXFLAGS", "LDFLAGS"):
        words = [w for w in (value(variable) or "").split() if w != "none"]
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
    build_type, static = value("build type") or "Release", value("static runtime")
    if build_type not in BUILD_TYPES:
        raise Stop(f"the build record of {name} gives the build type '{shown(build_type)}', "
                   f"which is none of {', '.join(BUILD_TYPES)}: {not_built}")
    stripped = value("linked stripped")
    for key, given in (("static runtime", static), ("linked stripped", stripped)):
        if given not in (None, "yes", "no"):
            raise Stop(f"the build record of {name} gives {key} '{shown(given)}', "
                       f"not yes or no: {not_built}")
    arguments = [f"-DBUILD_TYPE={build_type}"]
    arguments += [f"-DSTATIC_RUNTIME={'ON' if static == 'yes' else 'OFF'}"] if static else []
    # A program that its linker did not strip, as a plain configure's, the
    # packing stripped.
    arguments += ["-DSTRIP=OFF"] if stripped == "no" else []
    compiler = value("compiler command")
    if compiler is not None and kind == "linux":
        if not COMPILERS.fullmatch(compiler):
            raise Stop(f"the build record of {name} gives the compiler command "
                       f"'{shown(compiler)}', which the check does not vouch for: only c++, "
                       f"g++ and clang++ by name are, so such a package cannot be confirmed: "
                       f"{not_built}")
        env["CXX"] = compiler
    return commit, epoch, env, arguments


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
        raise Stop(f"git cannot read {shown(clone)}: {first_line(shallow.stderr)}")
    found = git(clone, "rev-parse", "--verify", "--quiet", "--end-of-options", commit + "^{commit}")
    if found.returncode == 0 and found.stdout.decode().strip() != commit:
        raise Stop(f"{shown(clone)} holds no commit {commit}, which {name} names: a ref of that "
                   f"name points at {found.stdout.decode().strip()}, which is another commit")
    if found.returncode:
        how = (", as the clone is shallow", "fetch --unshallow") if shallow.stdout.strip() == \
            b"true" else ("", f"fetch origin {commit}")
        raise Stop(f"{shown(clone)} does not hold commit {commit}, which {name} was built "
                   f"from{how[0]}: git -C {shown(clone)} {how[1]}, then check again")


def build(clone, commit, epoch, env, arguments, kind, run):
    """The commit built by its own recipe in a sandbox that sees its sources
    and its build folder; the folder of the package it made."""
    work = os.path.join(run, "work")
    sources, out, home = (os.path.join(work, f) for f in ("sources", "out", "home"))
    os.makedirs(sources)
    os.makedirs(home)
    exported = git(clone, "archive", f"--output={work}/sources.tar", commit)
    if exported.returncode:
        raise Stop(f"git cannot export commit {commit} from {shown(clone)}: "
                   f"{first_line(exported.stderr)}")
    subprocess.run([CMAKE, "-E", "tar", "xf", "../sources.tar"], cwd=sources, check=True,
                   stdin=subprocess.DEVNULL, timeout=BUILD_SECONDS)
    os.remove(f"{work}/sources.tar")
    # The folders that the record names as [sources] and [build], this build's.
    # A folder above them is named by levels, [sources]/.. for the parent.
    folders = {"sources": sources, "build": out}
    env = {k: re.sub(r"\[(sources|build)\]((?:/\.\.)*)",
                     lambda m: os.path.normpath(folders[m[1]] + m[2]), v) for k, v in env.items()}
    env = dict(PATH=os.environ.get("PATH", os.defpath), HOME=home, LC_ALL="C",
               SOURCE_DATE_EPOCH=epoch, **env)
    status, passed, _, err = contained(
        [CMAKE, f"-DKIND={kind}", f"-DSOURCE={sources}", f"-DBINARY={out}", *arguments, "-P",
         f"{sources}/cmake/build-package.cmake"], env, BUILD_SECONDS, run, work, [sources])
    # What the build says on standard error, indented as not the check's own.
    for line in err.decode("utf-8", "replace").splitlines():
        say("  " + shown(line))
    if passed or status:
        raise Stop(f"the build of commit {commit} was stopped at the sandbox's bound ({passed}): "
                   "the package is not checked" if passed else f"the build of commit {commit} "
                   f"failed, as said above; its log is {shown(out)}/package.log")
    return out


def read_rebuilt(work, raw_name, name, commit):
    """The package that the build made, a regular file in its folder, read
    without following a link on the way, and bounded."""
    try:
        out = os.open(work, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    except OSError as e:
        raise Stop(f"the build of commit {commit} left no folder of its own ({e.strerror}): "
                   "the package is not checked") from None
    try:
        if not os.path.lexists(os.path.join(work, raw_name)):
            raise Stop(f"the build of commit {commit} made no {name}: is the package renamed?")
        made = read_regular(raw_name, PACKAGE_BYTES, f"the {name} that the build made",
                            follow=False, dir_fd=out, fix="the package is not checked")
    finally:
        os.close(out)
    if len(made) > PACKAGE_BYTES:
        raise Stop(f"the {name} that the build made is more than {PACKAGE_BYTES} bytes: "
                   "the package is not checked")
    return made


def compare_records(theirs, ours):
    """Each kind of record line in which the two differ; whether any does."""
    sides = [{}, {}]
    for side, lines in zip(sides, (theirs, ours)):
        for line in filter(None, lines):
            side.setdefault(line.split(": ", 1)[0], []).append(shown(line))
    differ = False
    for key in dict.fromkeys([*sides[0], *sides[1]]):
        a, b = (", ".join(side.get(key, [])) or f"no '{shown(key)}:' line" for side in sides)
        if a != b:
            say(f"the package: {a}\n      here: {b}")
            differ = True
    return differ


def compare_entries(theirs, ours):
    """Each entry that differs, and in what; whether any does."""
    at = [{e["name"]: (k, e) for k, e in enumerate(side)} for side in (theirs, ours)]
    differ = False
    for name in sorted(set(at[0]) | set(at[1]), key=shown):
        if name not in at[0] or name not in at[1]:
            say(f"only {'in the package' if name in at[0] else 'here'}: {shown(name)}")
            differ = True
            continue
        (k, a), (j, b) = at[0][name], at[1][name]
        what = [f"{key} {shown(a[key])}, here {shown(b[key])}"
                for key in ("type", "mode", "owner", "time") if a[key] != b[key]]
        what += ([f"place {k + 1}, here {j + 1}"] if k != j else []) + \
            (["content"] if a["sum"] != b["sum"] else [])
        if what:
            say(f"differs: {shown(name)}: {'; '.join(what)}")
            differ = True
    return differ


def read_sum(given, name, data):
    """The .sha256 beside the name given, as sha256sum -c there reads it."""
    if not os.path.lexists(given + ".sha256"):
        return
    listed = read_regular(given + ".sha256", SUM_BYTES, f"{name}.sha256", follow=False)
    match = re.fullmatch(rb"([0-9a-f]{64}) [ *](.+)\n?", listed)
    if len(listed) > SUM_BYTES or not match:
        raise Stop(f"{name}.sha256 holds no SHA-256 sum: {AGAIN}, with its .sha256")
    if match.group(2) != os.path.basename(given).encode("utf-8", "surrogateescape"):
        raise Stop(f"{name}.sha256 gives the sum of '{shown(match.group(2))}', not of "
                   f"{name}: {AGAIN}, with its .sha256")
    if match.group(1).decode() != hashlib.sha256(data).hexdigest():
        raise Stop(f"{name} is damaged: its SHA-256 is not the one in {name}.sha256; {AGAIN}")


def check(package, scratch, clone, linux_files, windows_files):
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
    data = read_regular(real, PACKAGE_BYTES, real)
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
    try:
        differs = verdict(run, data, raw_name, name, kind,
                          (linux_files if kind == "linux" else windows_files).split("|"), clone)
    except Stop as stop:
        # Kept only for the log that the line names.
        if "its log is" not in str(stop):
            remove(run)
        raise
    except KeyboardInterrupt:
        remove(run)
        raise Stop("the check was stopped before its end: the package is not checked") from None
    remove(run)
    if differs:
        raise Stop(differs)


def verdict(run, data, raw_name, name, kind, files, clone):
    """None for the same bytes, else the line that says they differ."""
    status, _, _, err = contained(["true"], {}, READ_SECONDS, run)
    if status:
        raise Stop(f"the sandbox cannot start: {first_line(err)}; {BWRAP}, where user "
                   "namespaces are allowed")
    # The copy that the reading sees; the build sees none.
    theirs = os.path.join(run, "package", raw_name)
    os.makedirs(os.path.dirname(theirs))
    with open(theirs, "wb") as f:
        f.write(data)
    top = raw_name[:-len(".tar.gz" if kind == "linux" else ".zip")]
    record = f"{top}/{next(f for f in files if f.endswith('build-record.txt'))}"
    listed = read_package(theirs, run, name, record, False)
    refuse_strange_entries(listed["entries"], name, top, files)
    if listed["record"] is None:
        raise Stop(f"{name} holds no build-record.txt: it is not a razeni package")
    lines = listed["record"].split("\n")
    commit, epoch, env, arguments = build_inputs(lines, name, kind)
    find_commit(clone, commit, name)
    if "CXX" in env and shutil.which(env["CXX"]) is None:
        raise Stop(f"{name} was built with {shown(env['CXX'])}, which is not on PATH here: "
                   "install it, then check again")
    say(f"building commit {commit} in {shown(os.path.dirname(run))}")
    made = read_rebuilt(build(clone, commit, epoch, env, arguments, kind, run), raw_name, name,
                        commit)
    if made == data:
        say(f"{name}: the same bytes as commit {commit} built here")
        return None
    # The build ran the record's flags: what it left is read as data, and
    # only a copy of it is shown to another sandbox.
    rebuilt = os.path.join(run, "rebuilt", raw_name)
    os.makedirs(os.path.dirname(rebuilt))
    with open(rebuilt, "wb") as f:
        f.write(made)
    ours = read_package(rebuilt, run, name, record, True)
    records_differ = compare_records(lines, (ours["record"] or "").split("\n"))
    if not compare_entries(listed["entries"], ours["entries"]) and not records_differ:
        say("every entry is the same, in the same place: the bytes differ where the listing "
            "shows nothing, in the archive's headers, its compression or data outside its "
            "entries")
    if shutil.which("diffoscope") is None:
        say("diffoscope is missing, which shows every byte that differs: install it (Debian's "
            "package diffoscope-minimal) to see them")
    else:
        say("diffoscope shows every byte that differs:")
        status, passed, out, err = contained(
            ["diffoscope", "--no-progress", theirs, rebuilt],
            dict(LC_ALL="C.UTF-8", PATH=os.environ.get("PATH", os.defpath)),
            DIFF_SECONDS, run, readable=[os.path.dirname(theirs), os.path.dirname(rebuilt)])
        shown_lines = out.decode("utf-8", "replace").splitlines()
        for line in shown_lines[:DIFF_LINES]:
            say("  " + shown(line))
        if len(shown_lines) > DIFF_LINES or passed:
            say(f"  ... and {len(shown_lines) - DIFF_LINES} lines more" if not passed else
                f"  diffoscope was stopped at the sandbox's bound ({passed})")
        elif status not in (0, 1) or not shown_lines:
            # 1 is diffoscope's "they differ", with what differs; anything
            # else is its failure, whose last line names it (a traceback's
            # first line says nothing).
            last = (err.decode("utf-8", "replace").strip().split("\n") or [""])[-1]
            say(f"  diffoscope failed (status {status}): {shown(last)}")
    return f"{name} is not what commit {commit} gives when built here: the lines above say how"


def main():
    if sys.argv[1] == "--list":
        try:
            answer = listing(*sys.argv[2:4])
        except Stop as e:
            answer = dict(bound=str(e))
        except MemoryError:
            answer = dict(bound="takes more memory to read than the sandbox gives")
        except Exception as e:  # noqa: BLE001 - every reader's way of saying it is damaged
            answer = dict(damaged=f"{type(e).__name__}: {e}")
        print(json.dumps(answer))
        return 0
    # A name that the locale cannot write is escaped, not a fault. SIGTERM
    # ends the check as Ctrl-C does, in its one line.
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="backslashreplace")
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    try:
        check(*sys.argv[1:4], *sys.argv[5:7])
    except Stop as stop:
        sys.stdout.flush()
        print(stop, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("the check was stopped before its end: the package is not checked",
              file=sys.stderr)
        return 1
    except Exception as e:  # noqa: BLE001 - a fault of the check's own, told in its one line
        sys.stdout.flush()
        print(f"the check stopped on a fault of its own ({type(e).__name__}: {shown(str(e))}): "
              "the package is not checked; please report it", file=sys.stderr)
        return 1
    return 0


CMAKE = os.path.realpath(sys.argv[4]) if len(sys.argv) > 4 else "cmake"
if __name__ == "__main__":
    sys.exit(main())
