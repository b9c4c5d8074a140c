#!/usr/bin/env python3
"""Makes the packages a hostile packager would hand out, for check-package.

Usage: hostile-packages.py GENUINE.tar.gz MADE OUTSIDE RECORDS [OTHER.tar.gz]

For each case it makes MADE/CASE/<the package's name>. OUTSIDE is a folder
outside the check's reach, at which the names that leave a package point.
RECORDS is a file of lines CASE|KEY|VALUE: a case whose record's line KEY
gives VALUE, or lacks that line when VALUE is "-". OTHER, a package of the
same commit by another compiler, becomes record_of_another_compiler, with
the genuine record in it.
"""

import bz2
import gzip
import io
import os
import subprocess
import sys
import tarfile
import time
import zipfile

genuine, made, outside, records, *other = sys.argv[1:]
tgz = os.path.basename(genuine)
top = tgz[:-len(".tar.gz")]
zip_top = top.replace("Linux", "Windows")
record_name = f"{top}/share/doc/razeni/build-record.txt"
license_name = f"{top}/share/doc/razeni/LICENSE"


def read(package):
    with tarfile.open(package) as archive:
        return [(m, archive.extractfile(m).read() if m.isfile() else None) for m in archive]


members = read(genuine)
record = next(c for m, c in members if m.name == record_name)


def write(case, name, data):
    os.makedirs(os.path.join(made, case))
    with open(os.path.join(made, case, name), "wb") as f:
        f.write(data)


def tar_of(entries):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for info, content in entries:
            archive.addfile(info, io.BytesIO(content) if content is not None else None)
    return out.getvalue()


def packed(entries, level=9):
    """The entries as GNU tar and gzip pack them."""
    return subprocess.run(["gzip", f"-{level}", "--no-name"], input=tar_of(entries), check=True,
                          stdout=subprocess.PIPE).stdout


def entry(name, kind=tarfile.REGTYPE, content=None, link="", mode=0o644):
    info = tarfile.TarInfo(name)
    info.type, info.linkname, info.size = kind, link, len(content or b"")
    info.mode, info.mtime = mode, members[0][0].mtime
    return info, content


def genuine_plus(case, *extra, replace=None, level=9):
    """The genuine entries, an entry named in replace swapped, and extra."""
    replace = replace or {}
    write(case, tgz, packed([replace.get(m.name, (m, c)) for m, c in members] + list(extra),
                            level))


def with_record(lines):
    return {record_name: entry(record_name, content="\n".join(lines).encode())}


# Names and kinds that a razeni package never holds, its entries retouched
# (a mode, an owner, a time, an order) and a record line gone, in one package.
strange = []
for member, content in members:
    member = tarfile.TarInfo.frombuf(member.tobuf(tarfile.GNU_FORMAT), "utf-8", "strict")
    member.mode = 0o600 if member.name == license_name else member.mode
    member.uid, member.uname = (1000, "someone") if member.name.endswith("/README.md") else \
        (member.uid, member.uname)
    member.mtime += member.name.endswith("/razeni.1")
    strange.append((member, content))
strange.append(strange.pop(next(k for k, (m, _) in enumerate(strange) if m.name == license_name)))
strange += [entry(f"{top}/../../outside/written", content=b"escaped\n"),
            entry(os.path.join(outside, "victim"), content=b"overwritten\n"),
            entry("elsewhere/README.md", content=b"elsewhere\n"),
            entry(f"{top}/bin/evil", content=b"#!/bin/sh\nid\n", mode=0o755),
            entry(license_name, content=b"another licence\n"),
            entry(f"{top}/\x1b[2K\rnew\nline", content=b"\n"),
            entry(f"{top}/link", tarfile.SYMTYPE, link=outside),
            entry(f"{top}/hard", tarfile.LNKTYPE, link=os.path.join(outside, "victim")),
            entry(f"{top}/fifo", tarfile.FIFOTYPE), entry(f"{top}/device", tarfile.CHRTYPE),
            *(entry(f"{top}/e{k}", content=b"") for k in range(100))]
strange = [(m, c) if m.name != record_name else entry(record_name, content=b"\n".join(
    line for line in c.split(b"\n") if not line.startswith(b"binutils: "))) for m, c in strange]
write("strange", tgz, packed(strange))
genuine_plus("recompressed", level=1)
genuine_plus("record_a_link_to_dev_zero",
             replace={record_name: entry(record_name, tarfile.SYMTYPE, link="/dev/zero")})
# Past the bounds: too large itself, unpacking to 100 MiB, a second
# compression inside the first.
genuine_plus("too_large", entry(f"{top}/noise", content=os.urandom(5 * 1024 * 1024)))
genuine_plus("unpacks_to_100_MiB", entry(f"{top}/zeros", content=bytes(100 * 1024 * 1024)))
write("bzip2_inside_the_gzip", tgz, gzip.compress(bz2.compress(tar_of(
    [entry(f"{top}/zeros", content=bytes(64 << 20))]), 1), mtime=0))
write("not_gzip", tgz, b"razeni, honestly\n" * 100)


def zip_of(case, name, attributes, content):
    """A ZIP of the Windows layout's top folder and one entry more."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, attributes, content in ((f"{zip_top}/", 0o40755, b""),
                                          (name, attributes, content)):
            info = zipfile.ZipInfo(name, time.gmtime(members[0][0].mtime)[:6])
            info.external_attr, info.create_system = attributes << 16, 3
            archive.writestr(info, content)
    write(case, zip_top + ".zip", out.getvalue())


zip_of("zip_dotdot", "../../outside/written", 0o100644, b"escaped\n")
zip_of("zip_symlink", f"{zip_top}/razeni.exe", 0o120777, outside.encode())
write("not_zip", zip_top + ".zip", b"razeni, honestly\n" * 100)

# Records edited, each line of RECORDS a case.
with open(records) as f:
    for line in f.read().splitlines():
        case, key, value = line.split("|", 2)
        lines = [f"{key}: {value}" if old.startswith(key + ": ") else old
                 for old in record.decode().split("\n")
                 if value != "-" or not old.startswith(key + ": ")]
        if value != "-" and f"{key}: {value}" not in lines:
            lines.insert(-1, f"{key}: {value}")  # a line that the genuine record lacks
        genuine_plus(case, replace=with_record(lines))

# Another compiler's program under the genuine record.
if other:
    write("record_of_another_compiler", tgz, packed(
        [(m, c) if m.name != record_name else with_record([record.decode()])[record_name]
         for m, c in read(other[0])]))
