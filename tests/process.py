"""Runs a program as a user or a script would, with Linux's pipes, terminals,
/dev/full, resource limits and /proc: standard input from one place,
standard output to another, and what it wrote and how it ended collected.

A run that cannot be set up raises HarnessError, so that a broken fixture is
never taken for what the program did."""

import ctypes
import fcntl
import os
import resource
import selectors
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty
from dataclasses import dataclass, field


class HarnessError(Exception):
    pass


# Where standard input comes from: bytes (a pipe, closed once they are sent)
# or one of these.
@dataclass
class Conversation:
    steps: list  # (prompt, answer): the answer goes once the prompt has come


@dataclass
class FromFile:
    text: bytes  # a file holding this; what the program leaves of it is kept


@dataclass
class FromPath:
    path: str  # a folder, say


@dataclass
class Terminal:
    typed: bytes  # typed on a terminal, which hangs up once it has been read


CLOSED = "closed"  # as by <&-


# Where standard output goes: a pipe read as fast as it fills, or one of these.
PIPE = "pipe"
SLOW_PIPE = "slow pipe"  # one page, read 97 bytes a millisecond
DEV_FULL = "/dev/full"


@dataclass
class LeavingReader:
    after: int  # a one-page pipe whose reader leaves after this many bytes


@dataclass
class SizeLimit:
    limit: int  # a file that may not grow past this many bytes


@dataclass
class Result:
    out: str = ""
    err: str = ""
    err_writes: list = field(default_factory=list)  # with err_writes=True
    rest: str = ""  # FromFile: the file from where the program left it
    status: int = -1  # -1 when the program did not exit
    signal: int = 0
    timed_out: bool = False
    missing_prompt: str = None  # a conversation waited in vain for this one
    peak_kb: int = 0  # the program's peak resident memory, as last seen running


# A conversation is given up once the program sleeps with all that was sent
# read and nothing written for this long: a prompt follows its answer within
# microseconds, and within a second under valgrind or Wine on a loaded machine.
SILENCE = 5.0
PAGE = 4096


def _filter_close_of_stdout(err):
    """A seccomp program that makes close(1) fail with err."""
    def stmt(code, k, jt=0, jf=0):
        return struct.pack("HBBI", code, jt, jf, k)
    if os.uname().machine != "x86_64":
        raise HarnessError("test harness: the close filter knows close's number on x86_64 only")
    ld_w_abs, jeq_k, ret_k = 0x20, 0x15, 0x06
    nr_close = 3
    prog = b"".join([
        stmt(ld_w_abs, 0),  # seccomp_data.nr
        stmt(jeq_k, nr_close, 0, 3),
        stmt(ld_w_abs, 16),  # the low word of args[0], the descriptor
        stmt(jeq_k, 1, 0, 1),
        stmt(ret_k, 0x00050000 | err),  # SECCOMP_RET_ERRNO
        stmt(ret_k, 0x7FFF0000),  # SECCOMP_RET_ALLOW
    ])
    buffer = ctypes.create_string_buffer(prog)
    fprog = struct.pack("HxxxxxxQ", len(prog) // 8, ctypes.addressof(buffer))
    return buffer, ctypes.create_string_buffer(fprog)


_libc = ctypes.CDLL(None, use_errno=True)
_libc.prctl.argtypes = [ctypes.c_int] + [ctypes.c_ulong] * 4


def _asleep(pid):
    """Whether the process sleeps, which is where a program blocked in a read is."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "S"
    except OSError:
        return False


def _peak_kb(pid):
    """The process's peak resident memory since its exec (VmHWM). The C
    library's count of a child (ru_maxrss) would hold the test's own, from
    before the exec."""
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    except (OSError, StopIteration):
        return 0


def _unread(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def _open(path, flags):
    try:
        return os.open(path, flags | os.O_CLOEXEC)
    except OSError as e:
        raise HarnessError(f"test harness: open {path}: {e.strerror}") from None


def _temporary(text=b""):
    fd, path = tempfile.mkstemp(prefix="razeni-test-")
    os.unlink(path)
    os.write(fd, text)
    os.lseek(fd, 0, os.SEEK_SET)
    return fd


class _Descriptors:
    """The test's ends of one run, each closed once."""

    def __init__(self):
        self.open = set()

    def add(self, *fds):
        self.open.update(fds)
        return fds[0] if len(fds) == 1 else fds

    def close(self, fd):
        if fd in self.open:
            self.open.remove(fd)
            os.close(fd)

    def close_all(self):
        for fd in list(self.open):
            self.close(fd)


def run(command, stdin=b"", stdout=PIPE, *, err_writes=False, err_full=False,
        ignore_sigpipe=False, data_limit=None, close_fails=0, env=None, timeout=120):
    fds = _Descriptors()
    try:
        return _run(fds, command, stdin, stdout, err_writes, err_full, ignore_sigpipe,
                    data_limit, close_fails, env, timeout)
    finally:
        fds.close_all()


def _run(fds, command, stdin, stdout, err_writes, err_full, ignore_sigpipe, data_limit,
         close_fails, env, timeout):
    theirs = [None, None, None]  # the program's 0, 1 and 2 (None: closed)
    ends = {}  # the test's: "in", "out", "err", "terminal", "slave"
    if isinstance(stdin, (bytes, Conversation)):
        theirs[0], ends["in"] = fds.add(*os.pipe2(os.O_CLOEXEC))
    elif isinstance(stdin, FromFile):
        # The program gets the same open file, so its offset is the one read back.
        in_file = fds.add(_temporary(stdin.text))
        theirs[0] = fds.add(os.dup(in_file))
    elif isinstance(stdin, FromPath):
        theirs[0] = fds.add(_open(stdin.path, os.O_RDONLY))
    elif isinstance(stdin, Terminal):
        # Raw, so that what is typed is read at once, not line by line.
        ends["terminal"], theirs[0] = fds.add(*os.openpty())
        tty.setraw(theirs[0])
        ends["slave"] = theirs[0]
    if stdout == DEV_FULL:
        theirs[1] = fds.add(_open("/dev/full", os.O_WRONLY))
    elif isinstance(stdout, SizeLimit):
        out_file = fds.add(_temporary())
        theirs[1] = fds.add(os.dup(out_file))
    else:
        ends["out"], theirs[1] = fds.add(*os.pipe2(os.O_CLOEXEC))
        if stdout != PIPE:
            fcntl.fcntl(ends["out"], fcntl.F_SETPIPE_SZ, PAGE)
    if err_full:
        theirs[2] = fds.add(_open("/dev/full", os.O_WRONLY))
    elif err_writes:
        # A packet socket keeps the boundaries of the writes that go through it.
        a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        ends["err"], theirs[2] = fds.add(a.detach(), b.detach())
    else:
        ends["err"], theirs[2] = fds.add(*os.pipe2(os.O_CLOEXEC))
    seccomp = _filter_close_of_stdout(close_fails) if close_fails else None

    def in_the_child():
        if theirs[0] is None:
            os.close(0)
        signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore_sigpipe else signal.SIG_DFL)
        if isinstance(stdout, SizeLimit):
            # Past the limit a write fails with EFBIG instead of killing the program.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (stdout.limit, stdout.limit))
        if data_limit is not None:
            resource.setrlimit(resource.RLIMIT_DATA, (data_limit, data_limit))
        # Needs no privilege once no_new_privs is set, and reaches a static program too.
        if seccomp and (_libc.prctl(38, 1, 0, 0, 0) != 0 or
                        _libc.prctl(22, 2, ctypes.addressof(seccomp[1]), 0, 0) != 0):
            raise OSError(ctypes.get_errno(), "seccomp filter")

    try:
        child = subprocess.Popen(command, stdin=theirs[0], stdout=theirs[1], stderr=theirs[2],
                                 env=dict(os.environ, **(env or {})), preexec_fn=in_the_child)
    except (OSError, subprocess.SubprocessError) as e:
        raise HarnessError(f"test harness: cannot start {command[0]}: "
                           f"{getattr(e, 'strerror', None) or e}") from None
    # The test keeps the terminal's slave side, to see when the program has read it all.
    for fd in theirs:
        if fd is not None and fd != ends.get("slave"):
            fds.close(fd)
    result = Result()
    deadline = time.monotonic() + timeout
    try:
        _exchange(fds, child.pid, result, stdin, stdout, ends, err_writes, deadline)
    finally:
        if result.timed_out or result.missing_prompt is not None or sys.exc_info()[0]:
            child.kill()
        status = _wait(child, result, deadline)
    result.status = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
    result.signal = os.WTERMSIG(status) if os.WIFSIGNALED(status) else 0
    if isinstance(stdin, FromFile):
        result.rest = _read_rest(in_file)
    if isinstance(stdout, SizeLimit):
        os.lseek(out_file, 0, os.SEEK_SET)
        result.out = _read_rest(out_file)
    return result


def _wait(child, result, deadline):
    """The status of the program, which is killed if it
    is still there at the deadline, having closed its output, say."""
    while True:
        result.peak_kb = max(result.peak_kb, _peak_kb(child.pid))
        pid, status = os.waitpid(child.pid, os.WNOHANG)
        if pid:
            child.returncode = status
            return status
        if time.monotonic() > deadline and not result.timed_out:
            result.timed_out = True
            child.kill()
        time.sleep(0.001)


def _read_rest(fd):
    """Everything from the file's present offset to its end."""
    chunks = []
    while chunk := os.read(fd, 1 << 16):
        chunks.append(chunk)
    return b"".join(chunks).decode("latin-1")


def _hang_up_after_reading(pid, master, slave, typed):
    """Types, waits until the program has read it all and waits for more,
    then hangs up: only a read that is waiting when the line goes fails with
    EIO. After 10 s the line goes anyway; the run's time limit then tells."""
    os.write(master, typed)
    end = time.monotonic() + 10
    while time.monotonic() < end and (_unread(slave) or not _asleep(pid)):
        time.sleep(0.001)


def _exchange(fds, pid, result, stdin, stdout, ends, err_writes, deadline):
    """Feeds standard input and reads standard output and error until the
    program closes both, the time is up, or a conversation waits in vain."""
    if "terminal" in ends:
        _hang_up_after_reading(pid, ends["terminal"], ends["slave"], stdin.typed)
        fds.close(ends["terminal"])
    steps = list(stdin.steps) if isinstance(stdin, Conversation) else None
    send = stdin if isinstance(stdin, bytes) else b""
    since = 0  # a step's prompt must come after the previous step's
    leave_after = stdout.after if isinstance(stdout, LeavingReader) else None
    streams = {"out": bytearray(), "err": bytearray()}
    out = streams["out"]
    sel = selectors.DefaultSelector()
    for name in ("out", "err"):
        if name in ends:
            sel.register(ends[name], selectors.EVENT_READ, name)
    if leave_after == 0:
        sel.unregister(ends["out"])
        fds.close(ends["out"])
    if "in" in ends:
        os.set_blocking(ends["in"], False)
        if send:
            sel.register(ends["in"], selectors.EVENT_WRITE, "in")
        elif steps is None:
            fds.close(ends["in"])
    last = time.monotonic()
    while sel.get_map():
        result.peak_kb = max(result.peak_kb, _peak_kb(pid))
        if steps:
            prompt, answer = steps[0]
            if len(out) >= since + len(prompt) and out.endswith(prompt):
                steps.pop(0)
                since = len(out)
                if not send:
                    sel.register(ends["in"], selectors.EVENT_WRITE, "in")
                send += answer
            elif (not send and time.monotonic() - last > SILENCE and not _unread(ends["in"])
                  and _asleep(pid)):
                result.missing_prompt = prompt.decode("latin-1")
                break
        if time.monotonic() > deadline:
            result.timed_out = True
            break
        for key, _ in sel.select(0.1):
            if key.data == "in":
                try:
                    send = send[os.write(key.fd, send):]
                except BlockingIOError:
                    continue
                except BrokenPipeError:
                    send = b""  # the program closed its input: nothing more goes in
                if not send:
                    sel.unregister(key.fd)
                    if steps is None:
                        fds.close(key.fd)
                continue
            size = 65536
            if key.data == "out" and stdout == SLOW_PIPE:
                time.sleep(0.001)
                size = 97
            if key.data == "out" and leave_after is not None:
                size = min(size, leave_after - len(out))
            block = os.read(key.fd, size)
            streams[key.data].extend(block)
            if block and key.data == "err" and err_writes:
                result.err_writes.append(block.decode("latin-1"))
            last = time.monotonic() if block else last
            if not block or (key.data == "out" and len(out) == leave_after):
                sel.unregister(key.fd)  # the end of the stream, or the reader leaves
                fds.close(key.fd)
    sel.close()
    result.out = out.decode("latin-1")
    result.err = streams["err"].decode("latin-1")
