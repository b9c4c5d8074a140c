#!/usr/bin/env python3
"""Checks a razeni package against a build of its commit on this machine.

Called by check-package.cmake, which says how to use it:
    check-package.py PACKAGE SCRATCH CLONE CMAKE

The package and everything in it, its build record above all, come from
someone else. So the package is read as data, in memory, and never
unpacked, by a reader of the project's own that knows exactly what the
packing writes (GNU tar's blocks under gzip, or Info-ZIP's entries) and
names anything else before it reads it; no general archive library parses
a stranger's headers. Its reading is bounded in bytes and in time. The
record's values reach the build only when what they do is known to be
harmless, as single arguments or environment values, never through a
shell. The build runs the recipe of the commit exported from the clone,
with an environment made from nothing. What the check trusts is the clone
and the tools on PATH.

Lines that report go to standard output as they come; the one line that
says why a package fails or cannot be checked goes to standard error, and
the status is 1. Every name that comes from outside is shown escaped.
"""

import hashlib
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import zlib

# A genuine package is about 0.35 MB and unpacks to about 0.8 MB in 12
# entries; these are a few times that, so that a package that holds more
# is named as such instead of filling the memory or the time of the check.
PACKAGE_BYTES = 4 * 1024 * 1024
UNPACKED_BYTES = 8 * 1024 * 1024
ENTRIES = 64
RECORD_BYTES = 64 * 1024
SUM_BYTES = 4096
# Reading a genuine package takes under 0.01 s of processor time, and the
# slowest of the hostile ones in the tests, which inflates the most that a
# package may unpack to, 0.02 s; a reading that takes 0.25 s is stopped.
READ_SECONDS = 0.25

FILE, FOLDER = "a file", "a folder"
ONLY_FILES = ("a razeni package holds only files and folders below its top folder, "
              "each named once")
AGAIN = "get the package again"


class Stop(Exception):
    """The one line that ends the check."""


def shown(text):
    """text as a line may show it: what a package or a path names may hold
    control characters, which would move the cursor or forge a line of ours."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "surrogateescape")
    return "".join(c if c.isprintable() else ascii(c)[1:-1] for c in text)


def say(line):
    print(line, flush=True)


class Entry:
    """What the check compares of one entry of an archive."""

    def __init__(self, name, kind, mode, owner, time, content):
        self.name, self.kind, self.mode = name, kind, mode
        self.owner, self.time, self.content = owner, time, content
        self.digest = hashlib.sha256(content).hexdigest() if content is not None else None


def not_a_package(name, entry, problem):
    return Stop(f"{name} is not a razeni package: its entry '{shown(entry)}' {problem}; "
                f"{ONLY_FILES}")


def hidden(name, what):
    return Stop(f"{name} is not a razeni package: it holds {what}, which razeni's packing "
                "never writes")


def read_regular(path, limit, what):
    """The bytes of path, which must be a regular file; at most limit + 1 of
    them are read. Anything else is named, never opened; and what is opened
    is opened without blocking, so a FIFO or a device put in its place after
    the look is named too, not waited for."""
    not_regular = Stop(f"{shown(what)} is not a regular file: name a razeni .tar.gz or .zip")
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise not_regular
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as e:
        raise Stop(f"{shown(what)} cannot be read: {e.strerror}") from None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise not_regular
        return f.read(limit + 1)


def too_much(name):
    return Stop(f"{name} unpacks to more than {UNPACKED_BYTES} bytes, which no razeni "
                "package does: it is not one")


def gunzip(data, name):
    """The tar stream inside a .tar.gz, checked whole by zlib."""
    if data[:2] != b"\x1f\x8b":
        raise Stop(f"{name} is not a gzip file, as a .tar.gz is: {AGAIN}")
    stream = zlib.decompressobj(wbits=16 + zlib.MAX_WBITS)
    try:
        tar = stream.decompress(data, UNPACKED_BYTES + 1)
    except zlib.error as e:
        raise Stop(f"{name} is damaged: its gzip stream is broken ({e}); {AGAIN}") from None
    if len(tar) > UNPACKED_BYTES:
        raise too_much(name)
    if not stream.eof:
        raise Stop(f"{name} is damaged: its gzip stream ends too soon; {AGAIN}")
    if stream.unused_data:
        raise Stop(f"{name} is damaged: bytes follow its gzip stream; {AGAIN}")
    return tar


# What each tar type is. The packing writes only "0" and "5"; every other
# type is refused by its header alone, before anything it holds is read.
TAR_KINDS = {b"0": FILE, b"\0": FILE, b"5": FOLDER, b"1": "a hard link",
             b"2": "a symbolic link", b"3": "a character device", b"4": "a block device",
             b"6": "a FIFO", b"7": "a contiguous file", b"S": "a sparse file",
             b"x": "a pax extended header", b"g": "a pax global header",
             b"L": "a GNU long-name header", b"K": "a GNU long-link header"}
GNU_MAGIC = b"ustar  \0"


def tar_number(field, name, at):
    """An octal field as GNU tar writes it: digits, then a NUL or a space."""
    digits = field.rstrip(b"\0 ")
    if not re.fullmatch(rb"[0-7]{1,11}", digits):
        raise Stop(f"{name} is damaged: the tar header at byte {at} holds a number that is "
                   f"not one ({shown(field)}); {AGAIN}")
    return int(digits, 8)


def tar_text(field):
    """A NUL-padded text field; bytes after the first NUL are kept, to be
    named as a control character of the name."""
    return field.rstrip(b"\0").decode("utf-8", "surrogateescape")


def entries_of_tar(tar, name):
    """Each entry of the tar stream, as GNU tar --format=gnu writes them:
    a 512-byte header and the data padded with NULs to 512 bytes, then the
    two NUL blocks that end the archive and NULs up to the end of the stream."""
    found = []
    total = 0
    at = 0
    while True:
        block = tar[at:at + 512]
        if len(block) < 512:
            raise Stop(f"{name} is damaged: its tar stream ends without the blocks that end "
                       f"an archive; {AGAIN}")
        if block == bytes(512):
            if len(tar) - at < 1024:
                raise Stop(f"{name} is damaged: its tar stream ends without the blocks that "
                           f"end an archive; {AGAIN}")
            if tar[at:].strip(b"\0"):
                raise hidden(name, "data after the end of its tar archive")
            return found
        if len(found) == ENTRIES:
            raise Stop(f"{name} holds more than {ENTRIES} entries, which no razeni package "
                       "does: it is not one")
        checksum = tar_number(block[148:156], name, at)
        if checksum != sum(block[:148]) + 8 * 32 + sum(block[156:]):
            raise Stop(f"{name} is damaged: the tar header at byte {at} fails its checksum; "
                       f"{AGAIN}")
        entry = tar_text(block[0:100])
        kind = TAR_KINDS.get(block[156:157], f"an entry of tar type {shown(block[156:157])}")
        if kind not in (FILE, FOLDER):
            raise not_a_package(name, entry, f"is {kind}")
        if block[257:265] != GNU_MAGIC:
            raise not_a_package(name, entry, "has a header that is not GNU tar's")
        # The link name, and GNU's fields of times, offsets and sparse maps,
        # are empty; a device number, if written, is 0.
        devices = (block[329:337], block[337:345])
        if (block[157:257].strip(b"\0") or block[345:].strip(b"\0")
                or any(f.strip(b"\0") and f.rstrip(b"\0 ").strip(b"0") for f in devices)):
            raise not_a_package(name, entry, "has header fields that the packing leaves empty")
        size = tar_number(block[124:136], name, at)
        mode = tar_number(block[100:108], name, at)
        owner = (f"{tar_number(block[108:116], name, at)}/{tar_number(block[116:124], name, at)} "
                 f"{tar_text(block[265:297]) or '-'}/{tar_text(block[297:329]) or '-'}")
        time = str(tar_number(block[136:148], name, at))
        if kind == FOLDER and size:
            raise not_a_package(name, entry, "is a folder that holds data")
        total += size
        if total > UNPACKED_BYTES:
            raise too_much(name)
        start = at + 512
        at = start + (size + 511) // 512 * 512
        if at > len(tar):
            raise Stop(f"{name} is damaged: its tar stream ends inside '{shown(entry)}'; "
                       f"{AGAIN}")
        if tar[start + size:at].strip(b"\0"):
            raise hidden(name, f"data after the end of its entry '{shown(entry)}'")
        found.append(Entry(entry, kind, mode, owner, time,
                           tar[start:start + size] if kind == FILE else None))


LOCAL = struct.Struct("<4sHHHHHIIIHH")
CENTRAL = struct.Struct("<4sHHHHHHIIIHHHHHII")
END = struct.Struct("<4sHHHHIIH")


def entries_of_zip(data, name):
    """Each entry of the ZIP, as Info-ZIP's zip -X writes them: local entries
    from the first byte on, each followed by its data, then the central
    folder that lists them in the same order, then the end record as the
    last 22 bytes."""
    end_at = len(data) - END.size
    if data[:4] != b"PK\x03\x04":
        if b"PK\x03\x04" in data:
            raise hidden(name, "data before its first entry, as a self-extractor does")
        raise Stop(f"{name} is not a ZIP archive: {AGAIN}")
    if end_at < 0 or data[end_at:end_at + 4] != b"PK\x05\x06":
        if data.rfind(b"PK\x05\x06") >= 0:
            raise hidden(name, "data after its end record, or a comment")
        raise Stop(f"{name} is damaged: it has no end record; {AGAIN}")
    _, disk, first_disk, here, count, folder_size, folder_at, comment = END.unpack_from(data, end_at)
    if count > ENTRIES:
        raise Stop(f"{name} holds more than {ENTRIES} entries, which no razeni package "
                   "does: it is not one")
    if disk or first_disk or here != count or comment or folder_at + folder_size != end_at:
        raise Stop(f"{name} is damaged: its end record does not match its central folder; "
                   f"{AGAIN}")
    found = []
    total = 0
    at = 0
    central = folder_at
    for _ in range(count):
        if central + CENTRAL.size > end_at or at + LOCAL.size > folder_at:
            raise Stop(f"{name} is damaged: its central folder lists more than it holds; "
                       f"{AGAIN}")
        (signature, made_by, _, flags, method, time, date, crc, packed, size, name_length,
         extra_length, comment_length, _, _, attributes, local_at) = CENTRAL.unpack_from(
            data, central)
        raw = data[central + CENTRAL.size:central + CENTRAL.size + name_length]
        entry = raw.decode("utf-8", "surrogateescape")
        central += CENTRAL.size + name_length + extra_length + comment_length
        local = LOCAL.unpack_from(data, at)
        if signature != b"PK\x01\x02" or local[0] != b"PK\x03\x04" or local_at != at:
            if at < local_at and local[0] == b"PK\x03\x04":
                raise hidden(name, "data between its entries")
            raise Stop(f"{name} is damaged: its central folder does not match its entries; "
                       f"{AGAIN}")
        local_name = data[at + LOCAL.size:at + LOCAL.size + local[9]]
        if local[1:4] != (local[1], flags, method) or local[4:9] != (time, date, crc, packed,
                                                                    size) or local_name != raw:
            raise Stop(f"{name} is damaged: its entry '{shown(entry)}' is not the one its "
                       f"central folder lists; {AGAIN}")
        start = at + LOCAL.size + local[9] + local[10]
        at = start + packed
        if at > folder_at:
            raise Stop(f"{name} is damaged: its entry '{shown(entry)}' runs into its central "
                       f"folder; {AGAIN}")
        mode = attributes >> 16 if made_by >> 8 == 3 else 0
        if stat.S_ISLNK(mode):
            kind = "a symbolic link"
        elif stat.S_ISDIR(mode) or stat.S_IFMT(mode) == 0 and entry.endswith("/"):
            kind = FOLDER
        elif stat.S_IFMT(mode) in (0, stat.S_IFREG):
            # Zippers that know no Unix modes leave the type out.
            kind = FILE
        else:
            kind = "a special file"
        if kind not in (FILE, FOLDER):
            raise not_a_package(name, entry, f"is {kind}")
        if (kind == FOLDER) != entry.endswith("/"):
            raise not_a_package(name, entry, f"is {kind} named as the other kind")
        if kind == FOLDER and (packed or size):
            raise not_a_package(name, entry, "is a folder that holds data")
        if flags & 0x9 or method not in (0, 8):
            raise Stop(f"{name} cannot be read as razeni's packing writes a ZIP (its entry "
                       f"'{shown(entry)}' is encrypted, has a data descriptor or uses "
                       f"compression method {method}): it is not a razeni package")
        total += size
        if total > UNPACKED_BYTES:
            raise too_much(name)
        content = None
        if kind == FILE:
            content = data[start:at]
            if method == 8:
                stream = zlib.decompressobj(-zlib.MAX_WBITS)
                try:
                    content = stream.decompress(content, size + 1)
                except zlib.error as e:
                    raise Stop(f"{name} is damaged: its entry '{shown(entry)}' does not "
                               f"inflate ({e}); {AGAIN}") from None
                if not stream.eof or stream.unused_data:
                    raise hidden(name, f"data after the compressed data of '{shown(entry)}'")
            if len(content) != size or zlib.crc32(content) != crc:
                raise Stop(f"{name} is damaged: its entry '{shown(entry)}' fails its CRC; "
                           f"{AGAIN}")
        stamp = (1980 + (date >> 9), date >> 5 & 15, date & 31, time >> 11, time >> 5 & 63,
                 (time & 31) * 2)
        found.append(Entry(entry, kind, stat.S_IMODE(mode), "-",
                           "%04d-%02d-%02d %02d:%02d:%02d" % stamp, content))
    if at != folder_at:
        raise hidden(name, "data after its last entry")
    if central != end_at:
        raise Stop(f"{name} is damaged: its central folder holds more than its entries; "
                   f"{AGAIN}")
    return found


def refuse_strange_entries(entries, name, top):
    """Every entry of a razeni package is a file or a folder below its top
    folder, named once, plainly."""
    seen = set()
    for entry in entries:
        path = entry.name[:-1] if entry.kind == FOLDER else entry.name
        problem = None
        if any(not c.isprintable() for c in entry.name):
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
            problem = f"lies outside the top folder {shown(top)}/"
        elif path in seen:
            problem = "comes twice"
        if problem:
            raise not_a_package(name, entry.name, problem)
        seen.add(path)


def read_package(data, name, kind):
    """The entries of the package, and for a .tar.gz its tar stream, read
    within READ_SECONDS of processor time, whatever the package holds."""
    top = re.sub(r"\.(tar\.gz|zip)$", "", name)

    def on_time(signum, frame):
        raise Stop(f"reading {name} took more than {READ_SECONDS} s of processor time, many "
                   "times what a razeni package takes: it is not checked")

    previous = signal.signal(signal.SIGPROF, on_time)
    signal.setitimer(signal.ITIMER_PROF, READ_SECONDS)
    try:
        if kind == "linux":
            tar = gunzip(data, name)
            entries = entries_of_tar(tar, name)
        else:
            tar = None
            entries = entries_of_zip(data, name)
        refuse_strange_entries(entries, name, top)
    finally:
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous)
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


# What a flag does decides whether the check builds with it. A flag is
# refused when it runs a program, reads a file that then steers the build,
# or writes a file, or when it holds a character that a shell or make reads;
# a path that only rewrites the names the build writes is data.
SAFE_CHARACTERS = re.compile(r"[A-Za-z0-9_=+,./:-]+")
PREFIX_MAPS = re.compile(r"-f(file|debug|macro|profile)-prefix-map=[^=]*=[^=]*")
# The driver's and the compiler's options that name a program, a file to
# read or a file to write: each as its whole word, or its start.
NAMES_A_FILE = re.compile(
    r"-B.*|--?specs=.*|-wrapper|-fplugin.*|-include|-imacros|-iprefix.*|-iwithprefix.*"
    r"|-isysroot.*|--sysroot.*|-I.*|-isystem.*|-iquote.*|-idirafter.*|-L.*|-l.*|-T.*|-o.*"
    r"|-M[FTQ].*|-save-temps.*|-dump.*|-aux.*|-fdump-.*|-fprofile.*|-fauto-profile.*"
    r"|-fcoverage.*|--coverage|-ftest-coverage|-fcallgraph-info.*|-fstack-usage"
    r"|-fopt-info.*|-fuse-ld=.*/.*|-X.*")
# Of the options passed on by -Wl, -Wp and -Wa, those that name a file or a
# program, alone or with a value.
PASSED_NAMES_A_FILE = re.compile(
    r"-o.*|--output.*|-T.*|--script.*|-Map.*|--Map.*|-L.*|--library-path.*|-l.*|--library.*"
    r"|-?-plugin.*|--version-script.*|--dynamic-list.*|--retain-symbols-file.*"
    r"|--dependency-file.*|-R.*|--just-symbols.*|--sysroot.*|--dynamic-linker.*|-rpath.*"
    r"|-MD|-MMD|-MF.*|-MT.*|-MQ.*|-include|-imacros|-I.*|-a.*=.*|--MD.*|@.*|.*/.*")


def flag_refusal(word):
    """Why the check will not build with this flag, or None."""
    if PREFIX_MAPS.fullmatch(word) and not re.search(r"[^A-Za-z0-9_=+,./:-]", word):
        return None
    if not SAFE_CHARACTERS.fullmatch(word):
        return "holds a character that a shell or make reads"
    if not word.startswith("-"):
        return "is not an option but a file for the compiler to read"
    passed = re.fullmatch(r"-W[lpa],(.*)", word)
    if passed:
        for option in passed.group(1).split(","):
            if PASSED_NAMES_A_FILE.fullmatch(option):
                return f"passes on '{option}', which names a program or a file to read or write"
        return None
    if NAMES_A_FILE.fullmatch(word):
        return "names a program to run or a file to read or write"
    return None


COMPILER_NAME = re.compile(r"([a-z0-9_]+-){0,4}(c\+\+|g\+\+|clang\+\+)(-[0-9][0-9.]*)?")
BUILD_TYPES = ("Release", "MinSizeRel", "RelWithDebInfo", "Debug", "None")


def build_inputs(lines, name, kind):
    """The commit, the epoch and the settings the record gives, each checked:
    the environment and the arguments the build is given."""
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
    env = {}
    # The Windows build takes its flags from variables of its own.
    prefix = "WINDOWS_" if kind == "windows" else ""
    for variable in ("CXXFLAGS", "LDFLAGS"):
        value = value_of(lines, variable) or "none"
        words = [] if value == "none" else value.split()
        for word in words:
            why = flag_refusal(word)
            if why:
                raise Stop(f"the build record of {name} gives {variable} '{shown(word[:100])}', "
                           f"which {why} (doc/packages.md): the package is not built again")
        if words:
            env[prefix + variable] = " ".join(words)
    arguments = []
    build_type = value_of(lines, "build type") or "Release"
    if build_type not in BUILD_TYPES:
        raise Stop(f"the build record of {name} gives the build type '{shown(build_type[:100])}', "
                   f"which is none of {', '.join(BUILD_TYPES)}: the package is not built again")
    arguments.append(f"-DBUILD_TYPE={build_type}")
    static = value_of(lines, "static runtime")
    if static is not None:
        if static not in ("yes", "no"):
            raise Stop(f"the build record of {name} gives the static runtime "
                       f"'{shown(static[:100])}', not yes or no: the package is not built again")
        arguments.append(f"-DSTATIC_RUNTIME={'ON' if static == 'yes' else 'OFF'}")
    compiler = value_of(lines, "compiler command")
    if compiler is not None and kind == "linux":
        if not COMPILER_NAME.fullmatch(compiler):
            raise Stop(f"the build record of {name} names the compiler '{shown(compiler[:100])}', "
                       "which is not the plain name of a C++ compiler: the package is not "
                       "built again")
        env["CXX"] = compiler
    return commit, epoch, env, arguments


def git_env():
    """The caller's environment without git's own variables, which could
    point the check's git calls at another repository."""
    return {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}


def git(clone, *args, **kwargs):
    return subprocess.run(["git", "-C", clone, *args], env=git_env(), stdin=subprocess.DEVNULL,
                          capture_output=True, **kwargs)


def first_line(text):
    return shown((text.decode(errors="replace").strip().split("\n") or [""])[0])


def find_commit(clone, commit, name):
    """The clone holds the commit as an object of that name: a branch or a
    tag called like it is not it."""
    if shutil.which("git") is None:
        raise Stop(f"git is missing, with which the check exports the package's commit from "
                   f"{shown(clone)}: install git, then check again")
    shallow = git(clone, "rev-parse", "--is-shallow-repository")
    if shallow.returncode:
        raise Stop(f"git cannot read {shown(clone)}: {first_line(shallow.stderr)}")
    found = git(clone, "rev-parse", "--verify", "--quiet", "--end-of-options", commit + "^{commit}")
    if found.returncode == 0 and found.stdout.decode().strip() == commit:
        return
    if found.returncode == 0:
        raise Stop(f"{shown(clone)} holds no commit {commit}, which {name} names: a ref of that "
                   f"name points at {found.stdout.decode().strip()}, which is another commit")
    if shallow.stdout.strip() == b"true":
        raise Stop(f"{shown(clone)} does not hold commit {commit}, which {name} was built from, "
                   f"as the clone is shallow: git -C {shown(clone)} fetch --unshallow, then "
                   "check again")
    raise Stop(f"{shown(clone)} does not hold commit {commit}, which {name} was built from: "
               f"git -C {shown(clone)} fetch origin {commit}, then check again")


def build(clone, commit, epoch, env, arguments, kind, run, cmake):
    """Builds the commit by its own recipe; the folder of the package it made."""
    sources = os.path.join(run, "sources")
    out = os.path.join(run, "out")
    home = os.path.join(run, "home")
    os.makedirs(sources)
    os.makedirs(home)
    export = os.path.join(run, "sources.tar")
    exported = git(clone, "archive", f"--output={export}", commit)
    if exported.returncode:
        raise Stop(f"git cannot export commit {commit} from {shown(clone)}: "
                   f"{first_line(exported.stderr)}")
    subprocess.run([cmake, "-E", "tar", "xf", export], cwd=sources, check=True,
                   stdin=subprocess.DEVNULL)
    os.remove(export)
    # Nothing of the caller's environment but where the tools are.
    clean = dict(PATH=os.environ.get("PATH", os.defpath), HOME=home, LC_ALL="C",
                 SOURCE_DATE_EPOCH=epoch, **env)
    # What the build says on standard error shows as the check's report.
    built = subprocess.run([cmake, f"-DKIND={kind}", f"-DSOURCE={sources}", f"-DBINARY={out}",
                            *arguments, "-P",
                            os.path.join(sources, "cmake", "build-package.cmake")],
                           env=clean, cwd=run, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=sys.stdout)
    sys.stdout.flush()
    if built.returncode:
        raise Stop(f"the build of commit {commit} failed, as said above; its log is "
                   f"{shown(out)}/package.log")
    return out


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
        sides = [[line for line in lines if key_of(line) == key]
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
            say(f"only here: {shown(entry)}")
            differ = True
            continue
        a, b = by_name[entry], here_by_name[entry]
        what = []
        if a.mode != b.mode:
            what.append(f"mode {a.mode:04o}, here {b.mode:04o}")
        if a.owner != b.owner:
            what.append(f"owner {shown(a.owner)}, here {shown(b.owner)}")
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


def read_sum(given, name, data):
    """The .sha256 beside the name given, as sha256sum -c in that folder
    reads it: one line, the sum and the name given."""
    path = given + ".sha256"
    if not os.path.lexists(path):
        return
    listed = read_regular(path, SUM_BYTES, f"{name}.sha256")
    match = re.fullmatch(rb"([0-9a-f]{64}) [ *](.+)\n?", listed)
    if len(listed) > SUM_BYTES or not match:
        raise Stop(f"{name}.sha256 holds no SHA-256 sum: {AGAIN}, with its .sha256")
    if match.group(2) != os.path.basename(given).encode("utf-8", "surrogateescape"):
        raise Stop(f"{name}.sha256 gives the sum of '{shown(match.group(2))}', not of "
                   f"{name}: {AGAIN}, with its .sha256")
    if match.group(1).decode() != hashlib.sha256(data).hexdigest():
        raise Stop(f"{name} is damaged: its SHA-256 is not the one in {name}.sha256; {AGAIN}")


def check(package, scratch, clone, cmake):
    given = os.path.abspath(package)
    if not os.path.exists(given):
        raise Stop(f"{shown(given)} does not exist: name a razeni .tar.gz or .zip that does")
    # A link is checked as the file it names, by that file's name.
    real = os.path.realpath(given)
    if os.path.isdir(real):
        raise Stop(f"{shown(given)} is a folder: name a razeni .tar.gz or .zip")
    raw_name = os.path.basename(real)
    name = shown(raw_name)
    if raw_name.endswith(".tar.gz"):
        kind = "linux"
    elif raw_name.endswith(".zip"):
        kind = "windows"
    else:
        raise Stop(f"{name} is neither a .tar.gz nor a .zip: name a razeni package")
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

    entries, tar = read_package(data, name, kind)
    record = record_of(entries, name)
    commit, epoch, env, arguments = build_inputs(record, name, kind)

    find_commit(clone, commit, name)
    if "CXX" in env and shutil.which(env["CXX"]) is None:
        raise Stop(f"{name} was built with {env['CXX']}, which is not on PATH here: install "
                   "it, then check again")
    try:
        os.makedirs(scratch, exist_ok=True)
        run = tempfile.mkdtemp(prefix="run-", dir=scratch)
    except OSError as e:
        raise Stop(f"the check cannot make a folder to build in, in {shown(scratch)}: "
                   f"{e.strerror}; name a writable one with -DSCRATCH=<folder>") from None
    say(f"building commit {commit} in {shown(scratch)}")
    out = build(clone, commit, epoch, env, arguments, kind, run, cmake)
    rebuilt = os.path.join(out, raw_name)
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
            say("every entry is the same, in the same place: the tar stream differs in the "
                "format of its headers")
        else:
            say("every entry is the same, in the same place: the ZIP differs in its "
                "compression or in what its headers say beside")
    say("diffoscope, where it is installed, shows every byte that differs")
    raise Stop(f"{name} is not what commit {commit} gives when built here: "
               "the lines above say how")


def main():
    try:
        check(*sys.argv[1:5])
    except Stop as stop:
        sys.stdout.flush()
        print(stop, file=sys.stderr)
        return 1
    except Exception as e:  # noqa: BLE001 - a fault of the check's own, told in its one line
        sys.stdout.flush()
        print(f"the check stopped on a fault of its own ({type(e).__name__}: {shown(str(e))}): "
              "the package is not checked; please report it", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
