#!/usr/bin/env python3
"""Checks a razeni package against a build of its commit on this machine.

Called by check-package.cmake, which says how to use it:
    check-package.py PACKAGE SCRATCH CLONE CMAKE

The package and everything in it, its build record above all, come from
someone else. So the package is read as data, in memory, and never
unpacked: no name in it chooses where anything is written, no entry is
opened as a file, and what it may hold is bounded. The record's values
reach the build only when they have a form known to be harmless, as single
arguments or environment values, never through a shell. The build runs the
recipe of the commit exported from the clone, with an environment made
from nothing. What the check trusts is the clone and the tools on PATH.

Lines that report go to standard output as they come; the one line that
says why a package fails or cannot be checked goes to standard error, and
the status is 1.
"""

import hashlib
import io
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

# A genuine package is about 0.35 MB and unpacks to about 0.8 MB in 12
# entries; these are a few times that, so that a package that holds more
# is named as such instead of filling the memory or the time of the check.
PACKAGE_BYTES = 4 * 1024 * 1024
UNPACKED_BYTES = 8 * 1024 * 1024
ENTRIES = 64
RECORD_BYTES = 64 * 1024
SUM_BYTES = 4096

# The flags a record may give for the build again, each as a whole word:
# optimisation, debugging, warnings, the target machine and a macro of
# plain letters and digits. Nothing with a path, a comma, a quote or a
# character a shell or make gives a meaning to.
ALLOWED_FLAGS = re.compile(
    r"-O[0-3sgz]?|-g[0-3]?|-s|-static|-pie|-no-pie|-W[a-z][a-z0-9-]*|-w"
    r"|-f(no-)?[a-z][a-z0-9-]*|-m(arch|tune)=[a-z0-9-]+|-std=(c|gnu)\+\+[0-9a-z]+"
    r"|-D[A-Za-z_][A-Za-z0-9_]*(=[A-Za-z0-9_.]*)?|-U[A-Za-z_][A-Za-z0-9_]*")
# Of those, the ones that read or run something named after them.
REFUSED_FLAGS = re.compile(r"-fplugin.*|-fprofile-use.*|-fauto-profile.*|-Wl.*|-Wa.*|-Wp.*")

FILE, FOLDER = "a file", "a folder"
TAR_KINDS = {tarfile.REGTYPE: FILE, tarfile.AREGTYPE: FILE, tarfile.DIRTYPE: FOLDER,
             tarfile.SYMTYPE: "a symbolic link", tarfile.LNKTYPE: "a hard link",
             tarfile.CHRTYPE: "a character device", tarfile.BLKTYPE: "a block device",
             tarfile.FIFOTYPE: "a FIFO", tarfile.CONTTYPE: "a contiguous file",
             tarfile.GNUTYPE_SPARSE: "a sparse file"}


class Stop(Exception):
    """The one line that ends the check."""


def shown(text):
    """text as a line may show it: what the package names may hold control
    characters, which would move the cursor or forge a line of ours."""
    return "".join(c if c.isprintable() else ascii(c)[1:-1] for c in text)


class Entry:
    """What the check compares of one entry of an archive."""

    def __init__(self, name, kind, mode, owner, time, content):
        self.name, self.kind, self.mode = name, kind, mode
        self.owner, self.time, self.content = owner, time, content
        self.digest = hashlib.sha256(content).hexdigest() if content is not None else None


def read_regular(path, limit, what):
    """The bytes of path, which must be a regular file of at most limit
    bytes. Anything else is named, never opened; and what is opened is
    opened without blocking, so a FIFO or a device put in its place after
    the look is named too, not waited for."""
    not_regular = Stop(f"{what} is not a regular file: name a razeni .tar.gz or .zip")
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise not_regular
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as e:
        raise Stop(f"{what} cannot be read: {e.strerror}") from None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise not_regular
        data = f.read(limit + 1)
    return data


def unpacked(reader, total, name):
    """Reads reader to its end, adding to total[0] and stopping past the bound."""
    chunks = []
    while True:
        chunk = reader.read(65536)
        if not chunk:
            return b"".join(chunks)
        total[0] += len(chunk)
        if total[0] > UNPACKED_BYTES:
            raise Stop(f"{name} unpacks to more than {UNPACKED_BYTES} bytes, which no razeni "
                       "package does: it is not one")
        chunks.append(chunk)


def gunzip(data, name):
    """The tar stream inside a .tar.gz, checked whole by zlib."""
    if data[:2] != b"\x1f\x8b":
        raise Stop(f"{name} is not a gzip file, as a .tar.gz is: get the package again")
    stream = zlib.decompressobj(wbits=16 + zlib.MAX_WBITS)
    try:
        tar = stream.decompress(data, UNPACKED_BYTES + 1)
    except zlib.error as e:
        raise Stop(f"{name} is damaged: its gzip stream is broken ({e}); get the package again")
    if len(tar) > UNPACKED_BYTES:
        raise Stop(f"{name} unpacks to more than {UNPACKED_BYTES} bytes, which no razeni "
                   "package does: it is not one")
    if not stream.eof:
        raise Stop(f"{name} is damaged: its gzip stream ends too soon; get the package again")
    if stream.unused_data:
        raise Stop(f"{name} is damaged: bytes follow its gzip stream; get the package again")
    return tar


def entries_of_tar(tar, name):
    found = []
    total = [0]
    try:
        with tarfile.open(fileobj=io.BytesIO(tar), mode="r:") as archive:
            while True:
                member = archive.next()
                if member is None:
                    return found
                if len(found) == ENTRIES:
                    raise Stop(f"{name} holds more than {ENTRIES} entries, which no razeni "
                               "package does: it is not one")
                kind = TAR_KINDS.get(member.type, f"an entry of tar type {member.type!r}")
                content = None
                if kind == FILE:
                    content = unpacked(archive.extractfile(member), total, name)
                found.append(Entry(member.name + ("/" if kind == FOLDER else ""), kind,
                                   member.mode, f"{member.uid}/{member.gid} "
                                   f"{member.uname or '-'}/{member.gname or '-'}",
                                   str(member.mtime), content))
    except (tarfile.TarError, EOFError, ValueError, OSError, struct.error) as e:
        raise Stop(f"{name} is damaged: its tar stream is broken ({shown(str(e))}); "
                   "get the package again")


def entries_of_zip(data, name):
    if not zipfile.is_zipfile(io.BytesIO(data)):
        raise Stop(f"{name} is not a ZIP archive: get the package again")
    found = []
    total = [0]
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            members = archive.infolist()
            if len(members) > ENTRIES:
                raise Stop(f"{name} holds more than {ENTRIES} entries, which no razeni "
                           "package does: it is not one")
            for member in members:
                mode = member.external_attr >> 16
                if member.filename.endswith("/"):
                    kind = FOLDER
                elif stat.S_ISLNK(mode):
                    kind = "a symbolic link"
                elif stat.S_IFMT(mode) in (0, stat.S_IFREG):
                    # Zippers that know no Unix modes leave the type out.
                    kind = FILE
                else:
                    kind = "a special file"
                content = None
                if kind == FILE:
                    with archive.open(member) as reader:
                        content = unpacked(reader, total, name)
                found.append(Entry(member.filename, kind, stat.S_IMODE(mode), "-",
                                   "%04d-%02d-%02d %02d:%02d:%02d" % member.date_time, content))
    # zipfile says a damaged archive in more ways than BadZipFile: a seek
    # before the start, a name that is not UTF-8, a record cut short.
    except (zipfile.BadZipFile, zlib.error, EOFError, ValueError, OSError, struct.error) as e:
        raise Stop(f"{name} is damaged: {shown(str(e))}; get the package again")
    except (NotImplementedError, RuntimeError) as e:
        raise Stop(f"{name} cannot be read as razeni's packing writes a ZIP ({e}): "
                   "it is not a razeni package")
    return found


def refuse_strange_entries(entries, name, top):
    """Every entry of a razeni package is a file or a folder below its top
    folder, named once, plainly."""
    seen = set()
    for entry in entries:
        path = entry.name[:-1] if entry.kind == FOLDER else entry.name
        problem = None
        if entry.kind not in (FILE, FOLDER):
            problem = f"is {entry.kind}"
        elif any(not c.isprintable() for c in entry.name):
            problem = "has a control character in its name"
        elif path.startswith("/") or re.match(r"[A-Za-z]:", path):
            problem = "has an absolute name"
        elif "\\" in path:
            problem = "has a backslash in its name"
        elif ".." in path.split("/"):
            problem = "has a '..' part"
        elif "" in path.split("/") or "." in path.split("/"):
            problem = "has an empty or '.' part"
        elif path != top and not path.startswith(top + "/"):
            problem = f"lies outside the top folder {top}/"
        elif path in seen:
            problem = "comes twice"
        if problem:
            raise Stop(f"{name} is not a razeni package: its entry '{shown(entry.name)}' "
                       f"{problem}; a razeni package holds only files and folders below its "
                       "top folder, each named once")
        seen.add(path)


def read_package(data, name, kind):
    """The entries of the package, and for a .tar.gz its tar stream."""
    top = re.sub(r"\.(tar\.gz|zip)$", "", name)
    if kind == "linux":
        tar = gunzip(data, name)
        entries = entries_of_tar(tar, name)
    else:
        tar = None
        entries = entries_of_zip(data, name)
    refuse_strange_entries(entries, name, top)
    return entries, tar


def record_of(entries, name):
    """The lines of the build record in the entries."""
    records = [e for e in entries if e.kind == FILE and e.name.endswith("/build-record.txt")]
    if len(records) != 1:
        raise Stop(f"{name} holds no build-record.txt: it is not a razeni package")
    if len(records[0].content) > RECORD_BYTES:
        raise Stop(f"the build record of {name} is longer than {RECORD_BYTES} bytes, "
                   "which no razeni record is: it is not a razeni package")
    return records[0].content.decode("utf-8", errors="replace").split("\n")


def value_of(lines, key):
    for line in lines:
        if line.startswith(key + ": "):
            return line[len(key) + 2:]
    return None


def build_inputs(lines, name):
    """The commit, the epoch and the flags the record gives, each checked."""
    for key in ("commit", "SOURCE_DATE_EPOCH"):
        if value_of(lines, key) is None:
            raise Stop(f"the build record of {name} has no '{key}:' line: the package cannot "
                       "be built again to compare")
    commit = value_of(lines, "commit")
    epoch = value_of(lines, "SOURCE_DATE_EPOCH")
    if "uncommitted changes" in commit:
        raise Stop(f"{name} was built from a tree with uncommitted changes, which no commit "
                   "holds: it cannot be built again to compare")
    if not re.fullmatch(r"[0-9a-f]{40}|[0-9a-f]{64}", commit):
        raise Stop(f"{name} names no commit ({shown(commit[:100])}): it cannot be built again "
                   "to compare")
    if not re.fullmatch(r"[0-9]{1,12}", epoch):
        raise Stop(f"the build record of {name} gives SOURCE_DATE_EPOCH '{shown(epoch[:100])}', "
                   "not a number of seconds: the package cannot be built again to compare")
    flags = {}
    for variable in ("CXXFLAGS", "LDFLAGS"):
        value = value_of(lines, variable) or "none"
        words = [] if value == "none" else value.split()
        for word in words:
            if not ALLOWED_FLAGS.fullmatch(word) or REFUSED_FLAGS.fullmatch(word):
                raise Stop(f"the build record of {name} gives {variable} '{shown(word[:100])}', "
                           "which is not among the flags a check builds with "
                           "(doc/packages.md): the package is not built again")
        if words:
            flags[variable] = " ".join(words)
    return commit, epoch, flags


def git_env():
    """The caller's environment without git's own variables, which could
    point the check's git calls at another repository."""
    return {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}


def git(clone, *args, **kwargs):
    return subprocess.run(["git", "-C", clone, *args], env=git_env(), stdin=subprocess.DEVNULL,
                          capture_output=True, **kwargs)


def first_line(text):
    return (text.decode(errors="replace").strip().split("\n") or [""])[0]


def find_commit(clone, commit, name):
    if shutil.which("git") is None:
        raise Stop(f"git is missing, with which the check exports the package's commit from "
                   f"{clone}: install git, then check again")
    shallow = git(clone, "rev-parse", "--is-shallow-repository")
    if shallow.returncode:
        raise Stop(f"git cannot read {clone}: {first_line(shallow.stderr)}")
    if git(clone, "cat-file", "-e", commit + "^{commit}").returncode == 0:
        return
    if shallow.stdout.strip() == b"true":
        raise Stop(f"{clone} does not hold commit {commit}, which {name} was built from, as "
                   f"the clone is shallow: git -C {clone} fetch --unshallow, then check again")
    raise Stop(f"{clone} does not hold commit {commit}, which {name} was built from: "
               f"git -C {clone} fetch origin {commit}, then check again")


def build(clone, commit, epoch, flags, kind, run, cmake):
    """Builds the commit by its own recipe; the package it made."""
    sources = os.path.join(run, "sources")
    out = os.path.join(run, "out")
    home = os.path.join(run, "home")
    os.makedirs(sources)
    os.makedirs(home)
    export = os.path.join(run, "sources.tar")
    exported = git(clone, "archive", f"--output={export}", commit)
    if exported.returncode:
        raise Stop(f"git cannot export commit {commit} from {clone}: "
                   f"{first_line(exported.stderr)}")
    subprocess.run([cmake, "-E", "tar", "xf", export], cwd=sources, check=True,
                   stdin=subprocess.DEVNULL)
    os.remove(export)
    # Nothing of the caller's environment but where the tools are.
    env = dict(PATH=os.environ.get("PATH", os.defpath), HOME=home, LC_ALL="C",
               SOURCE_DATE_EPOCH=epoch, **flags)
    # What the build says on standard error shows as the check's report.
    built = subprocess.run([cmake, f"-DKIND={kind}", f"-DSOURCE={sources}", f"-DBINARY={out}",
                            "-P", os.path.join(sources, "cmake", "build-package.cmake")],
                           env=env, cwd=run, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=sys.stdout)
    sys.stdout.flush()
    if built.returncode:
        raise Stop(f"the build of commit {commit} failed, as said above; its log is "
                   f"{out}/package.log")
    return out


def say(line):
    print(line, flush=True)


def compare_records(package_lines, here_lines):
    """Each kind of record line in which the two differ, both ways."""
    def key_of(line):
        match = re.match(r"[^:]*:", line)
        return match.group(0) if match else line

    keys = []
    for line in package_lines + here_lines:
        if line and key_of(line) not in keys:
            keys.append(key_of(line))
    for key in keys:
        sides = [[line for line in lines if line.startswith(key)]
                 for lines in (package_lines, here_lines)]
        if sides[0] == sides[1]:
            continue
        package_side, here_side = (", ".join(shown(line) for line in side)
                                   or f"no '{shown(key)}' line" for side in sides)
        say(f"the package: {package_side}")
        say(f"      here: {here_side}")


def compare_entries(package, here):
    """Each entry that differs, and in what; whether any did."""
    package_at = {e.name: k for k, e in enumerate(package)}
    here_at = {e.name: k for k, e in enumerate(here)}
    by_name = {e.name: e for e in package}
    here_by_name = {e.name: e for e in here}
    common_package = [e.name for e in package if e.name in here_at]
    common_here = [e.name for e in here if e.name in package_at]
    differ = False
    for entry in sorted(set(package_at) | set(here_at)):
        if entry not in here_at:
            say(f"only in the package: {shown(entry)}")
            differ = True
            continue
        if entry not in package_at:
            say(f"only here: {entry}")
            differ = True
            continue
        a, b = by_name[entry], here_by_name[entry]
        what = []
        if a.mode != b.mode:
            what.append(f"mode {a.mode:04o}, here {b.mode:04o}")
        if a.owner != b.owner:
            what.append(f"owner {shown(a.owner)}, here {b.owner}")
        if a.time != b.time:
            what.append(f"time {a.time}, here {b.time}")
        if common_package.index(entry) != common_here.index(entry):
            what.append(f"place {package_at[entry] + 1}, here {here_at[entry] + 1}")
        if a.digest != b.digest:
            what.append("content")
        if what:
            say(f"differs: {shown(entry)}: {'; '.join(what)}")
            differ = True
    return differ


def check(package, scratch, clone, cmake):
    given = os.path.abspath(package)
    if not os.path.exists(given):
        raise Stop(f"{given} does not exist: name a razeni .tar.gz or .zip that does")
    # A link is checked as the file it names, by that file's name.
    real = os.path.realpath(given)
    if os.path.isdir(real):
        raise Stop(f"{given} is a folder: name a razeni .tar.gz or .zip")
    name = os.path.basename(real)
    if name.endswith(".tar.gz"):
        kind = "linux"
    elif name.endswith(".zip"):
        kind = "windows"
    else:
        raise Stop(f"{shown(name)} is neither a .tar.gz nor a .zip: name a razeni package")
    data = read_regular(real, PACKAGE_BYTES, real)
    if len(data) > PACKAGE_BYTES:
        raise Stop(f"{name} is more than {PACKAGE_BYTES} bytes, which no razeni package is: "
                   "it is not one")

    # The archive is whole.
    again = "get the package again"
    if os.path.lexists(real + ".sha256"):
        listed = read_regular(real + ".sha256", SUM_BYTES, f"{name}.sha256")
        match = re.match(rb"([0-9a-f]{64}) ", listed)
        if len(listed) > SUM_BYTES or not match:
            raise Stop(f"{name}.sha256 holds no SHA-256 sum: {again}, with its .sha256")
        if match.group(1).decode() != hashlib.sha256(data).hexdigest():
            raise Stop(f"{name} is damaged: its SHA-256 is not the one in {name}.sha256; {again}")
    entries, tar = read_package(data, name, kind)
    record = record_of(entries, name)
    commit, epoch, flags = build_inputs(record, name)

    find_commit(clone, commit, name)
    try:
        os.makedirs(scratch, exist_ok=True)
        run = tempfile.mkdtemp(prefix="run-", dir=scratch)
    except OSError as e:
        raise Stop(f"the check cannot make a folder to build in, in {scratch}: {e.strerror}; "
                   "name a writable one with -DSCRATCH=<folder>") from None
    say(f"building commit {commit} in {scratch}")
    out = build(clone, commit, epoch, flags, kind, run, cmake)
    rebuilt = os.path.join(out, name)
    if not os.path.isfile(rebuilt):
        shutil.rmtree(run)
        raise Stop(f"the build of commit {commit} made no {name}: is the package renamed?")
    with open(rebuilt, "rb") as f:
        ours = f.read()
    shutil.rmtree(run)
    if ours == data:
        say(f"{name}: the same bytes as commit {commit} built here")
        return

    here, here_tar = read_package(ours, name, kind)
    compare_records(record, record_of(here, name))
    if not compare_entries(entries, here):
        if kind == "linux" and tar == here_tar:
            say("every entry is the same, in the same place, and so is the tar stream: "
                "only its gzip compression differs")
        elif kind == "linux":
            say("every entry is the same, in the same place: the tar stream differs in what "
                "the check does not compare (the format of its headers)")
        else:
            say("every entry is the same, in the same place: the ZIP differs in what the "
                "check does not compare (its compression or extra fields)")
    raise Stop(f"{name} is not what commit {commit} gives when built here: "
               "the lines above say how")


def main():
    try:
        check(*sys.argv[1:5])
    except Stop as stop:
        sys.stdout.flush()
        print(stop, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
