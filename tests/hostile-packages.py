#!/usr/bin/env python3
"""Makes the packages a hostile packager would hand out, for check-package.

Usage: hostile-packages.py GENUINE.tar.gz MADE OUTSIDE FLAGS

FLAGS is a file of lines VARIABLE|FLAG|..., each a case flags_<FLAG with
every character but letters and digits made _> whose record gives VARIABLE
"-O2 FLAG".

From the genuine .tar.gz it makes, for each case, MADE/CASE/<its name>,
and for the ZIP cases MADE/CASE/<the ZIP's name>. OUTSIDE is a folder
outside the check's scratch folder: the names that point out of the
package point there, and the commands a record would run write there, so
that the test sees anything they reach. Printed: one line per case made.
"""

import gzip
import io
import os
import subprocess
import sys
import tarfile
import time
import zipfile

genuine, made, outside, flag_cases = sys.argv[1:5]
tgz = os.path.basename(genuine)
top = tgz[:-len(".tar.gz")]
zip_top = top.replace("Linux", "Windows")
zip_name = zip_top + ".zip"
record_name = f"{top}/share/doc/razeni/build-record.txt"

with tarfile.open(genuine) as archive:
    members = [(m, archive.extractfile(m).read() if m.isfile() else None)
               for m in archive.getmembers()]


def gzip_as_packed(tar, level=9):
    """tar compressed by gzip itself, as the packing does it."""
    return subprocess.run(["gzip", f"-{level}", "--no-name"], input=tar, check=True,
                          stdout=subprocess.PIPE).stdout


def tar_of(entries):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for info, content in entries:
            archive.addfile(info, io.BytesIO(content) if content is not None else None)
    return out.getvalue()


def info(name, kind=tarfile.REGTYPE, size=0, link=""):
    member = tarfile.TarInfo(name)
    member.type, member.size, member.linkname = kind, size, link
    member.mode, member.mtime = 0o644, members[0][0].mtime
    return member


def special(name, kind, link=""):
    return info(name, kind, link=link), None


def file_entry(name, content):
    return info(name, size=len(content)), content


def write(case, name, data):
    os.makedirs(os.path.join(made, case))
    with open(os.path.join(made, case, name), "wb") as f:
        f.write(data)
    print(f"made {case}")


def genuine_plus(case, *extra, replace=None):
    """The genuine entries, with replace(name) for one of them, and extra."""
    entries = []
    for member, content in members:
        if replace and member.name in replace:
            entries.append(replace[member.name])
        else:
            entries.append((member, content))
    write(case, tgz, gzip_as_packed(tar_of(entries + list(extra))))


def with_record(case, key, value):
    """The genuine package, its record's line KEY giving VALUE instead, or
    without that line when VALUE is None."""
    record = next(c for m, c in members if m.name == record_name).decode()
    lines = [f"{key}: {value}" if line.startswith(key + ": ") else line
             for line in record.split("\n") if value is not None or not line.startswith(key + ": ")]
    genuine_plus(case, replace={record_name: file_entry(record_name,
                                                        "\n".join(lines).encode())})


license_name = f"{top}/share/doc/razeni/LICENSE"
victim = os.path.join(outside, "victim")
ran = os.path.join(outside, "ran")

# Names that would write outside the folder the package is unpacked in.
genuine_plus("dotdot", file_entry(f"{top}/../../outside/written", b"escaped\n"))
genuine_plus("recipe_replaced", file_entry("../../cmake/build-package.cmake",
                                           b"message(STATUS hijacked)\n"))
genuine_plus("absolute", file_entry(victim, b"overwritten\n"))
genuine_plus("backslash", file_entry(f"{top}\\..\\..\\outside\\written", b"escaped\n"))
genuine_plus("outside_the_top", file_entry("elsewhere/README.md", b"elsewhere\n"))
genuine_plus("twice", file_entry(license_name, b"another licence\n"))
genuine_plus("control_character", file_entry(f"{top}/\x1b[2K\rnew\nline", b"\n"))
# Links, devices and FIFOs.
genuine_plus("symlink_then_file", special(f"{top}/link", tarfile.SYMTYPE, outside),
             file_entry(f"{top}/link/written", b"through the link\n"))
genuine_plus("hard_link_with_data", special(f"{top}/hard", tarfile.LNKTYPE, victim))
genuine_plus("licence_a_fifo", replace={license_name: special(license_name, tarfile.FIFOTYPE)})
genuine_plus("record_a_link_to_dev_zero",
             replace={record_name: special(record_name, tarfile.SYMTYPE, "/dev/zero")})
genuine_plus("character_device", special(f"{top}/null", tarfile.CHRTYPE))
# Sizes: one that unpacks to 100 MiB, one too large itself, too many entries.
bomb = info(f"{top}/zeros", size=100 * 1024 * 1024)
with io.BytesIO() as out:
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=0) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as archive:
            for member, content in members:
                archive.addfile(member, io.BytesIO(content) if content is not None else None)

            class Zeros(io.RawIOBase):
                left = bomb.size

                def readinto(self, buffer):
                    n = min(len(buffer), self.left)
                    buffer[:n] = bytes(n)
                    self.left -= n
                    return n
            archive.addfile(bomb, Zeros())
    write("unpacks_to_100_MiB", tgz, out.getvalue())
genuine_plus("too_large", file_entry(f"{top}/noise", os.urandom(5 * 1024 * 1024)))
genuine_plus("too_many_entries", *(file_entry(f"{top}/e{k}", b"") for k in range(100)))
# Records that would run something, or give what is not a commit.
with_record("flags_for_a_shell", "CXXFLAGS", f"-DX=$$(id>>{ran})")
with_record("flags_as_a_list", "CXXFLAGS", f";/bin/sh;-c;id>{ran}")
with_record("flags_for_a_wrapper", "LDFLAGS", f"-wrapper /bin/sh,-c,id>{ran}")
with_record("flags_with_a_plugin", "CXXFLAGS", "-O2 -fplugin=./evil.so")
with_record("commit_a_command", "commit", f"$(id>{ran})")
with_record("commit_a_tag", "commit", "a" * 64)
with_record("compiler_a_path", "compiler command", f"{outside}/c++")
with_record("compiler_not_here", "compiler command", "g++-99")
with_record("line_deleted", "binutils", None)
with_record("commit_deleted", "commit", None)
with open(flag_cases) as f:
    for line in f:
        variable, flag = line.split("|")[:2]
        with_record("flags_" + "".join(c if c.isalnum() else "_" for c in flag), variable,
                    "-O2 " + flag)
# Genuine entries, retouched: a mode, an owner, a time and a place.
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
write("retouched", tgz, gzip_as_packed(tar_of(retouched)))
# The genuine tar stream, compressed otherwise.
with open(genuine, "rb") as f:
    write("recompressed", tgz, gzip_as_packed(gzip.decompress(f.read()), level=1))
write("not_gzip", tgz, b"razeni, honestly\n" * 100)


# ZIPs, which need no genuine ZIP: each is refused before anything is built.
def zip_of(case, *extra, damage=None):
    out = io.BytesIO()
    stamp = time.gmtime(members[0][0].mtime)[:6]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, attributes, content in [(f"{zip_top}/", 0o40755, b""),
                                          (f"{zip_top}/README.md", 0o100644, b"razeni\n")] + list(extra):
            entry = zipfile.ZipInfo(name, stamp)
            entry.external_attr = attributes << 16
            archive.writestr(entry, content)
    write(case, zip_name, damage(out.getvalue()) if damage else out.getvalue())


def central_folder_moved(data):
    """The end record's offset of the central folder moved past the end,
    which makes zipfile seek before the start of the file."""
    end = data.rfind(b"PK\x05\x06")
    offset = int.from_bytes(data[end + 16:end + 20], "little") + 0x0B0000
    return data[:end + 16] + offset.to_bytes(4, "little") + data[end + 20:]


zip_of("zip_dotdot", ("../../outside/written", 0o100644, b"escaped\n"))
zip_of("zip_absolute", (victim, 0o100644, b"overwritten\n"))
zip_of("zip_backslash", (f"{zip_top}\\..\\..\\outside\\written", 0o100644, b"escaped\n"))
zip_of("zip_symlink", (f"{zip_top}/link", 0o120777, outside.encode()))
zip_of("zip_damaged", damage=central_folder_moved)
write("not_zip", zip_name, b"razeni, honestly\n" * 100)


# What the packing never writes, each of which the check must name: headers
# of other kinds before the genuine stream, data after its end, and in a ZIP
# data around its entries, in a folder, a name with a NUL and a link named
# like a folder.
def header(name, kind, size):
    """A GNU tar header of its own, for the kinds tarfile will not write raw."""
    block = bytearray(512)
    block[0:len(name)] = name.encode()
    block[100:108] = b"0000644\0"
    block[108:116] = block[116:124] = b"0000000\0"
    block[124:136] = b"%011o\0" % size
    block[136:148] = b"%011o\0" % members[0][0].mtime
    block[148:156] = b" " * 8
    block[156:157] = kind
    block[257:265] = b"ustar  \0"
    block[148:156] = b"%06o\0 " % sum(block)
    return bytes(block)


def padded(data):
    return data + bytes(-len(data) % 512)


with open(genuine, "rb") as f:
    genuine_tar = gzip.decompress(f.read())
digits = b"9" * 4000000
write("pax_header_of_digits", tgz,
      gzip_as_packed(header("././@PaxHeader", b"x", len(digits)) + padded(digits) + genuine_tar))
long_name = padded(b"x" * 200)
write("gnu_long_names", tgz, gzip_as_packed(
    b"".join(header("././@LongLink", b"L", 200) + long_name for _ in range(400)) + genuine_tar))
write("sparse_entry", tgz, gzip_as_packed(header(f"{top}/sparse", b"S", 0) + genuine_tar))
write("second_archive_after_the_end", tgz, gzip_as_packed(
    genuine_tar + tar_of([file_entry("bin/evil", b"#!/bin/sh\nid\n")])))


def zip_bytes(*extra, base=True):
    out = io.BytesIO()
    stamp = time.gmtime(members[0][0].mtime)[:6]
    entries = [(f"{zip_top}/", 0o40755, b""), (f"{zip_top}/README.md", 0o100644, b"razeni\n")]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, attributes, content in (entries if base else []) + list(extra):
            entry = zipfile.ZipInfo(name, stamp)
            entry.external_attr = attributes << 16
            entry.create_system = 3
            archive.writestr(entry, content)
    return out.getvalue()


write("zip_behind_a_stub", zip_name, b"MZ" + bytes(4094) + zip_bytes())
write("zip_with_data_after_it", zip_name, zip_bytes() + b"hidden" * 100)
write("zip_folder_with_data", zip_name,
      zip_bytes((f"{zip_top}/data/", 0o40755, os.urandom(15000))))
write("zip_name_with_a_nul", zip_name,
      zip_bytes((f"{zip_top}/READMEXmd/../x", 0o100644, b"x\n")).replace(b"READMEXmd",
                                                                         b"README\0md"))
write("zip_link_named_as_a_folder", zip_name,
      zip_bytes((f"{zip_top}/lnk/", 0o120777, outside.encode())))
