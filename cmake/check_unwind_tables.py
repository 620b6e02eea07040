#!/usr/bin/env python3
"""Checks the unwinder's search table of every program the build links (the test
norva_unwind_tables).

When an exception is thrown, the unwinder finds the unwind entry (FDE) of each function on the
stack by a binary search of the program's .eh_frame_hdr table: the last entry that starts at or
before the address. GCC gives a function whose cold part is empty an entry of no length, at the
address where the next function's cold part starts. A linker that puts that entry in the table
(Debian's mold 1.10 and lld 14 do; gold and ld.bfd leave it out) makes the search find it in
place of the real one wherever the table sorts it after the real one, and an exception that
passes through the next function's cold part then aborts the process. This check fails for every program whose table lists an entry
of no length, naming the program and the address.

Usage: check_unwind_tables.py BUILD_DIR"""
import os
import struct
import sys

from check_report import report

ELF_MAGIC = b"\x7fELF"


def sections(data):
    """The sections of an ELF64 little-endian file, by name: (address, offset, size)."""
    if data[4] != 2 or data[5] != 1:
        return {}
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    if shoff == 0 or shnum == 0:
        return {}
    headers = []
    for i in range(shnum):
        name, _, _, addr, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize)
        headers.append((name, addr, offset, size))
    strtab = headers[shstrndx][2]
    out = {}
    for name, addr, offset, size in headers:
        end = data.index(b"\0", strtab + name)
        out[data[strtab + name:end].decode("latin-1")] = (addr, offset, size)
    return out


def uleb(data, pos):
    value = shift = 0
    while True:
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, pos


# The size of a pointer by the low bits of its DW_EH_PE encoding.
POINTER_SIZES = {0x00: 8, 0x02: 2, 0x03: 4, 0x04: 8, 0x0A: 2, 0x0B: 4, 0x0C: 8}


def fde_encoding(data, cie):
    """The pointer encoding of the FDEs of the CIE at file offset `cie`."""
    pos = cie + 8  # length, CIE id
    version = data[pos]
    pos += 1
    end = data.index(b"\0", pos)
    augmentation = data[pos:end].decode("latin-1")
    pos = end + 1
    _, pos = uleb(data, pos)  # code alignment
    _, pos = uleb(data, pos)  # data alignment (its sign does not matter here)
    if version == 1:
        pos += 1
    else:
        _, pos = uleb(data, pos)
    if not augmentation.startswith("z"):
        return 0x00
    _, pos = uleb(data, pos)
    for letter in augmentation[1:]:
        if letter == "R":
            return data[pos]
        if letter == "L":
            pos += 1
        elif letter == "P":
            pos += 1 + POINTER_SIZES[data[pos] & 0x0F]
    return 0x00


def empty_entries(data):
    """The start addresses of the search table's entries whose FDE covers no bytes."""
    found = sections(data)
    if ".eh_frame_hdr" not in found or ".eh_frame" not in found:
        return []
    hdr_addr, hdr_offset, _ = found[".eh_frame_hdr"]
    frame_addr, frame_offset, _ = found[".eh_frame"]
    version, _, count_encoding, table_encoding = data[hdr_offset:hdr_offset + 4]
    if version != 1 or count_encoding != 0x03 or table_encoding != 0x3B:
        raise ValueError("an .eh_frame_hdr this check does not read")
    count, = struct.unpack_from("<I", data, hdr_offset + 8)
    out = []
    encodings = {}
    for i in range(count):
        start, fde = struct.unpack_from("<ii", data, hdr_offset + 12 + 8 * i)
        fde_offset = frame_offset + (hdr_addr + fde - frame_addr)
        length, = struct.unpack_from("<I", data, fde_offset)
        if length == 0xFFFFFFFF:
            raise ValueError("a 64-bit FDE")
        cie_pointer, = struct.unpack_from("<I", data, fde_offset + 4)
        cie = fde_offset + 4 - cie_pointer
        if cie not in encodings:
            encodings[cie] = fde_encoding(data, cie)
        size = POINTER_SIZES[encodings[cie] & 0x0F]
        pc_range = int.from_bytes(data[fde_offset + 8 + size:fde_offset + 8 + 2 * size], "little")
        if pc_range == 0:
            out.append(hdr_addr + start)
    return out


def programs(build_dir):
    for folder, _, names in sorted(os.walk(build_dir)):
        if "CMakeFiles" in folder.split(os.sep):
            continue
        for name in sorted(names):
            path = os.path.join(folder, name)
            if name.endswith((".o", ".a")) or not os.access(path, os.X_OK):
                continue
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                if f.read(4) == ELF_MAGIC:
                    yield path


def main():
    build_dir = sys.argv[1]
    problems = []
    count = 0
    for path in programs(build_dir):
        with open(path, "rb") as f:
            data = f.read()
        count += 1
        try:
            addresses = empty_entries(data)
        except (ValueError, KeyError, IndexError, struct.error) as e:
            problems.append(f"{os.path.relpath(path, build_dir)}: unwind tables not read ({e})")
            continue
        for address in addresses:
            problems.append(
                f"{os.path.relpath(path, build_dir)}: the unwind search table lists an entry of "
                f"no length at {address:#x}: an exception through the function starting there "
                "aborts the process (link with gold or ld.bfd)")
    return report(problems, f"unwind search tables of {count} programs hold no empty entry")


if __name__ == "__main__":
    sys.exit(main())
