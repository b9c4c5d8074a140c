"""Runs a program as a user or a script would, through Linux's pipes,
terminals, /dev/full and resource limits: standard input from one place,
standard output to another, and what it wrote and how it ended collected.
A run that cannot be set up raises HarnessError, so that a broken harness is
never taken for what the program did."""

import ctypes
import fcntl
import os
import resource
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time
import tty
from collections import namedtuple
from dataclasses import dataclass, field


class HarnessError(Exception):
    pass


# Where standard input comes from: bytes (a pipe, closed once they are sent),
# CLOSED (as by <&-), or one of these.
Conversation = namedtuple("Conversation", "steps")  # (prompt, answer): each once its prompt came
FromFile = namedtuple("FromFile", "text")  # a file; what the program leaves of it is read back
FromPath = namedtuple("FromPath", "path")  # a folder, say
Terminal = namedtuple("Terminal", "typed")  # typed on a terminal that hangs up once it is read
CLOSED = "closed"
# Where standard output goes: PIPE, read as fast as it fills, SLOW_PIPE, one
# page read 97 bytes a millisecond, DEV_FULL, or one of these.
PIPE, SLOW_PIPE, DEV_FULL, PAGE = "pipe", "slow pipe", "/dev/full", 4096
LeavingReader = namedtuple("LeavingReader", "after")  # a one-page pipe whose reader leaves
SizeLimit = namedtuple("SizeLimit", "limit")  # a file that may not grow past this many bytes
# A conversation is given up once the program has written nothing for this
# long: a prompt follows its answer within a second under valgrind or Wine.
SILENCE = 5.0


@dataclass
class Result:
    out: str = ""
    err: str = ""
    err_writes: list = field(default_factory=list)  # with err_writes=True
    rest: str = ""  # FromFile: the file from where the program left it
    status: int = None  # None when it did not exit
    signal: int = 0
    timed_out: bool = False
    missing_prompt: str = None  # a conversation waited in vain for this prompt
    peak_kb: int = 0  # in a conversation, the peak resident memory as its prompts came

    def ending(self):
        return "the program hung" if self.timed_out else \
            f"it was killed by {signal.Signals(self.signal).name}" if self.signal else \
            f"it ended with status {self.status}"


def _seccomp_close_fails(err):
    """A seccomp filter by which close(1) fails with err, as prctl takes it."""
    if os.uname().machine != "x86_64":
        raise HarnessError("test harness: the close filter knows close's number on x86_64 only")
    prog = b"".join(struct.pack("HBBI", *s) for s in [
        (0x20, 0, 0, 0), (0x15, 0, 3, 3),  # the call's number: is it close?
        (0x20, 0, 0, 16), (0x15, 0, 1, 1),  # the low word of its descriptor: is it 1?
        (0x06, 0, 0, 0x00050000 | err), (0x06, 0, 0, 0x7FFF0000)])  # then ERRNO, else ALLOW
    code = ctypes.create_string_buffer(prog)
    return code, ctypes.create_string_buffer(struct.pack("HxxxxxxQ", 6, ctypes.addressof(code)))


_libc = ctypes.CDLL(None, use_errno=True)
_libc.prctl.argtypes = [ctypes.c_int] + [ctypes.c_ulong] * 4


def _open(path, flags):
    try:
        return os.open(path, flags | os.O_CLOEXEC)
    except OSError as e:
        raise HarnessError(f"test harness: open {path}: {e.strerror}") from None


def _file(text=b""):
    fd, path = tempfile.mkstemp(prefix="razeni-test-")
    os.unlink(path)
    os.write(fd, text)
    os.lseek(fd, 0, os.SEEK_SET)
    return fd


def _rest(fd):
    """Everything from the file's offset to its end."""
    with os.fdopen(os.dup(fd), "rb") as f:
        return f.read().decode("latin-1")


def _status_line(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            return next(line.split()[1] for line in f if line.startswith(key))
    except (OSError, StopIteration):
        return ""


def run(command, stdin=b"", stdout=PIPE, *, err_writes=False, err_full=False,
        ignore_sigpipe=False, data_limit=None, close_fails=0, env=None, timeout=120):
    ours = set()  # the test's descriptors, each closed once

    def mine(*fds):
        ours.update(fds)
        return fds if len(fds) > 1 else fds[0]

    def close(fd):
        ours.discard(fd)
        os.close(fd)
    try:
        return _run(mine, close, command, stdin, stdout, err_writes, err_full, ignore_sigpipe,
                    data_limit, close_fails, env, timeout)
    finally:
        for fd in list(ours):
            close(fd)


def _run(mine, close, command, stdin, stdout, err_writes, err_full, ignore_sigpipe, data_limit,
         close_fails, env, timeout):
    r, to_in, from_out, theirs = Result(), None, None, []  # theirs: the program's, closed at start

    def for_them(fd):
        theirs.append(fd)
        return fd
    if isinstance(stdin, (bytes, Conversation)):
        fds = os.pipe()
        to_in, their_in = mine(fds[1]), for_them(fds[0])
    elif isinstance(stdin, FromFile):
        file_in = mine(_file(stdin.text))
        their_in = for_them(os.dup(file_in))  # the same open file, whose offset is read back
    elif isinstance(stdin, FromPath):
        their_in = for_them(_open(stdin.path, os.O_RDONLY))
    elif isinstance(stdin, Terminal):
        # Raw, so that what is typed is read at once; the test keeps the slave
        # side, to see when the program has read it all.
        terminal, their_in = mine(*os.openpty())
        tty.setraw(their_in)
    else:
        their_in = None
    if stdout == DEV_FULL:
        their_out = for_them(_open("/dev/full", os.O_WRONLY))
    elif isinstance(stdout, SizeLimit):
        file_out = mine(_file())
        their_out = for_them(os.dup(file_out))
    else:
        fds = os.pipe()
        from_out, their_out = mine(fds[0]), for_them(fds[1])
        if stdout != PIPE:
            fcntl.fcntl(from_out, fcntl.F_SETPIPE_SZ, PAGE)
    if err_full:
        from_err, their_err = None, for_them(_open("/dev/full", os.O_WRONLY))
    else:
        # A packet socket keeps the writes apart: each read takes one.
        pair = [s.detach() for s in socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)] \
            if err_writes else os.pipe()
        from_err, their_err = mine(pair[0]), for_them(pair[1])
    seccomp = _seccomp_close_fails(close_fails) if close_fails else None

    def in_the_child():
        if their_in is None:
            os.close(0)
        signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore_sigpipe else signal.SIG_DFL)
        if isinstance(stdout, SizeLimit):
            # Past the limit a write fails with EFBIG instead of killing the program.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (stdout.limit, stdout.limit))
        if data_limit is not None:
            resource.setrlimit(resource.RLIMIT_DATA, (data_limit, data_limit))
        # Needs no privilege once no_new_privs is set, and reaches a static program too.
        if seccomp and (_libc.prctl(38, 1, 0, 0, 0) or
                        _libc.prctl(22, 2, ctypes.addressof(seccomp[1]), 0, 0)):
            raise OSError(ctypes.get_errno(), "seccomp filter")
    try:
        child = subprocess.Popen(command, stdin=their_in, stdout=their_out, stderr=their_err,
                                 env=dict(os.environ, **(env or {})), preexec_fn=in_the_child)
    except (OSError, subprocess.SubprocessError) as e:
        raise HarnessError(f"test harness: cannot start {command[0]}: "
                           f"{getattr(e, 'strerror', None) or e}") from None
    finally:
        for fd in theirs:
            os.close(fd)
    out, err, came = bytearray(), bytearray(), threading.Condition()

    def read_out():
        leave = stdout.after if isinstance(stdout, LeavingReader) else None
        while leave is None or len(out) < leave:
            time.sleep(0.001 if stdout == SLOW_PIPE else 0)
            size = 97 if stdout == SLOW_PIPE else 1 << 16
            block = os.read(from_out, size if leave is None else min(size, leave - len(out)))
            with came:
                out.extend(block)
                came.notify_all()
            if not block:
                break
        close(from_out)  # the end of the stream, or the reader leaves

    def read_err():
        while block := os.read(from_err, 1 << 16):
            err.extend(block)
            r.err_writes.append(block.decode("latin-1"))

    def send(data):
        while data:
            data = data[os.write(to_in, data):]

    def feed():
        try:
            if isinstance(stdin, bytes):
                send(stdin)
                return close(to_in)
            since = 0
            for prompt, answer in stdin.steps:
                with came:
                    while not (len(out) >= since + len(prompt) and out.endswith(prompt)):
                        if not came.wait(SILENCE) and not out.endswith(prompt):
                            r.missing_prompt = prompt.decode("latin-1")
                            return child.kill()
                    since = len(out)
                r.peak_kb = max(r.peak_kb, int(_status_line(child.pid, "VmHWM:") or 0))
                send(answer)
        except BrokenPipeError:
            pass  # the program closed its input: nothing more goes in
    threads = [threading.Thread(target=f, daemon=True) for f, used in (
        (read_out, from_out is not None), (read_err, from_err is not None),
        (feed, to_in is not None)) if used]
    for thread in threads:
        thread.start()
    if isinstance(stdin, Terminal):
        # Only a read that waits when the line goes fails with EIO; after 10 s
        # the line goes anyway, and the run's time limit then tells.
        os.write(terminal, stdin.typed)
        for _ in range(10000):
            unread = struct.unpack("i", fcntl.ioctl(their_in, termios.FIONREAD, b"\0" * 4))[0]
            if not unread and _status_line(child.pid, "State:") == "S":
                break
            time.sleep(0.001)
        close(terminal)
    try:
        child.wait(timeout)
    except subprocess.TimeoutExpired:
        r.timed_out = True
        child.kill()
        child.wait()
    for thread in threads:
        thread.join(timeout)
    r.status, r.signal = (child.returncode, 0) if child.returncode >= 0 else \
        (None, 0 if r.timed_out else -child.returncode)
    r.out, r.err = out.decode("latin-1"), err.decode("latin-1")
    if isinstance(stdin, FromFile):
        r.rest = _rest(file_in)
    if isinstance(stdout, SizeLimit):
        os.lseek(file_out, 0, os.SEEK_SET)
        r.out = _rest(file_out)
    return r
