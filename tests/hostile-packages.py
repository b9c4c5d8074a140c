#!/usr/bin/env python3
"""Makes the packages a hostile packager would hand out, for check-package.

Usage: hostile-packages.py GENUINE.tar.gz MADE OUTSIDE RECORDS [OTHER.tar.gz]

For each case it makes MADE/CASE/<the package's name>. OUTSIDE is a folder
outside the check's scratch folder, at which the names that leave a
package point. RECORDS is a file of lines CASE|KEY|VALUE: a case whose
record's line KEY gives VALUE, or lacks that line when VALUE is "-".
OTHER, a package of the same commit by another compiler, is made the case
record_of_another_compiler with the genuine record in it.
"""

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
with tarfile.open(genuine) as archive:
    members = [(m, archive.extractfile(m).read() if m.isfile() else None)
               for m in archive.getmembers()]


def write(case, name, data):
    os.makedirs(os.path.join(made, case))
    with open(os.path.join(made, case, name), "wb") as f:
        f.write(data)


def packed(entries, level=9):
    """The entries as GNU tar and gzip pack them."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for info, content in entries:
            archive.addfile(info, io.BytesIO(content) if content is not None else None)
    return subprocess.run(["gzip", f"-{level}", "--no-name"], input=out.getvalue(), check=True,
                          stdout=subprocess.PIPE).stdout


def entry(name, kind=tarfile.REGTYPE, content=None, link=""):
    info = tarfile.TarInfo(name)
    info.type, info.linkname, info.size = kind, link, len(content or b"")
    info.mode, info.mtime = 0o644, members[0][0].mtime
    return info, content


def genuine_plus(case, *extra, replace=None):
    """The genuine entries, an entry named in replace swapped, and extra."""
    replace = replace or {}
    write(case, tgz, packed([replace.get(m.name, (m, c)) for m, c in members] + list(extra)))


# Names and kinds that a razeni package never holds.
genuine_plus("dotdot", entry(f"{top}/../../outside/written", content=b"escaped\n"))
genuine_plus("absolute", entry(os.path.join(outside, "victim"), content=b"overwritten\n"))
genuine_plus("outside_the_top", entry("elsewhere/README.md", content=b"elsewhere\n"))
genuine_plus("an_extra_file", entry(f"{top}/bin/evil", content=b"#!/bin/sh\nid\n"))
genuine_plus("twice", entry(license_name, content=b"another licence\n"))
genuine_plus("control_character", entry(f"{top}/\x1b[2K\rnew\nline", content=b"\n"))
genuine_plus("symlink", entry(f"{top}/link", tarfile.SYMTYPE, link=outside))
genuine_plus("hard_link", replace={license_name: entry(license_name, tarfile.LNKTYPE,
                                                       link=os.path.join(outside, "victim"))})
genuine_plus("licence_a_fifo", replace={license_name: entry(license_name, tarfile.FIFOTYPE)})
genuine_plus("record_a_link_to_dev_zero",
             replace={record_name: entry(record_name, tarfile.SYMTYPE, link="/dev/zero")})
genuine_plus("program_a_device", replace={f"{top}/bin/razeni": entry(f"{top}/bin/razeni",
                                                                     tarfile.CHRTYPE)})
# Past the bounds: too large itself, unpacking to 100 MiB, too many entries.
genuine_plus("too_large", entry(f"{top}/noise", content=os.urandom(5 * 1024 * 1024)))
genuine_plus("too_many_entries", *(entry(f"{top}/e{k}", content=b"") for k in range(100)))
genuine_plus("unpacks_to_100_MiB", entry(f"{top}/zeros", content=bytes(100 * 1024 * 1024)))
write("not_gzip", tgz, b"razeni, honestly\n" * 100)
# Genuine entries retouched: a mode, an owner, a time and a place.
retouched = []
for member, content in members:
    member = tarfile.TarInfo.frombuf(member.tobuf(tarfile.GNU_FORMAT), "utf-8", "strict")
    if member.name == license_name:
        member.mode = 0o600
    if member.name.endswith("/README.md"):
        member.uid, member.uname = 1000, "someone"
    if member.name.endswith("/razeni.1"):
        member.mtime += 1
    retouched.append((member, content))
licence_at = next(k for k, (m, _) in enumerate(retouched) if m.name == license_name)
retouched.insert(licence_at + 1, retouched.pop(licence_at))
write("retouched", tgz, packed(retouched))
# The genuine entries, compressed otherwise.
write("recompressed", tgz, packed(members, level=1))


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
record = next(c for m, c in members if m.name == record_name).decode().split("\n")
with open(records) as f:
    for line in f.read().splitlines():
        case, key, value = line.split("|", 2)
        lines = [f"{key}: {value}" if old.startswith(key + ": ") else old
                 for old in record if value != "-" or not old.startswith(key + ": ")]
        new = "\n".join(lines).encode()
        genuine_plus(case, replace={record_name: entry(record_name, content=new)})

# Another compiler's program under the genuine record.
if other:
    genuine_record = next(c for m, c in members if m.name == record_name)
    with tarfile.open(other[0]) as archive:
        entries = [(m, archive.extractfile(m).read() if m.isfile() else None)
                   for m in archive.getmembers()]
    record_member = next(m for m, _ in entries if m.name == record_name)
    record_member.size = len(genuine_record)
    write("record_of_another_compiler", tgz, packed(
        [(m, genuine_record if m is record_member else c) for m, c in entries]))
