#!/usr/bin/env python3
"""Checks a Windows import library of the plug-in by reading the archive itself.

    check_import_lib.py EXPORTS.txt LIBRARY [--forbid TEXT]...

Every entry point of EXPORTS.txt ("ordinal name" lines) must be imported from kxpng.dll by
its name, with its ordinal as the hint, and nothing else may be imported. Both forms are read:
MSVC's short import members (kxpng.lib, as llvm-dlltool and lib.exe write it) and the object
members of GNU ld's --out-implib (libkxpng.dll.a), whose .idata$6 sections hold the hint and
name and whose .idata$7 holds the DLL's name. The library must be the same bytes wherever it
was built: no member carries a time stamp, and no TEXT given with --forbid (a build folder)
occurs anywhere in it, as it stands or made a symbol name (/ and . as _). Prints what it found; exits 1 naming each fault.
"""
import argparse
import re
import struct
import sys

AMD64 = 0x8664
IMPORT_CODE = 0
IMPORT_NAME = 1  # by name, the hint a guess at its place in the export table


def read_exports(path):
    exports = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                ordinal, name = line.split()
                exports[name] = int(ordinal)
    return exports


def members(data):
    """(name, date, bytes) of every member after the symbol tables and the long-name table."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an archive")
    pos, longnames, found = 8, b"", []
    while pos + 60 <= len(data):
        header = data[pos : pos + 60]
        name, date = header[0:16].decode().rstrip(), int(header[16:28].decode().strip() or 0)
        size = int(header[48:58].decode().strip())
        body = data[pos + 60 : pos + 60 + size]
        pos += 60 + size + (size & 1)
        if name == "/" or name == "/SYM64/":
            continue
        if name == "//":
            longnames = body
            continue
        if name.startswith("/") and name[1:].isdigit():
            start = int(name[1:])
            name = longnames[start : longnames.index(b"\n", start)].decode()
        found.append((name.rstrip("/"), date, body))
    return found


def short_import(body):
    """(symbol, dll, hint, type, name type) of a short import member, or None."""
    if len(body) < 20 or body[0:4] != b"\x00\x00\xff\xff":
        return None
    _, _, _, machine, stamp, size, hint, flags = struct.unpack_from("<HHHHIIHH", body)
    symbol, dll = body[20 : 20 + size].split(b"\x00")[:2]
    return machine, stamp, symbol.decode(), dll.decode(), hint, flags & 3, (flags >> 2) & 7


def coff_sections(body):
    """Machine, time stamp and {section name: raw bytes} of a COFF object."""
    machine, count, stamp, symtab, nsyms, optional, _ = struct.unpack_from("<HHIIIHH", body)
    sections = {}
    for i in range(count):
        at = 20 + optional + 40 * i
        raw_name = body[at : at + 8].rstrip(b"\x00")
        if raw_name.startswith(b"/"):  # a long name, in the string table after the symbols
            strings = symtab + 18 * nsyms
            offset = strings + int(raw_name[1:])
            raw_name = body[offset : body.index(b"\x00", offset)]
        size, pointer = struct.unpack_from("<II", body, at + 16)
        sections[raw_name.decode()] = body[pointer : pointer + size]
    return machine, stamp, sections


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exports")
    parser.add_argument("library")
    parser.add_argument("--forbid", action="append", default=[])
    args = parser.parse_args()
    exports = read_exports(args.exports)
    with open(args.library, "rb") as f:
        data = f.read()
    faults = []
    for text in args.forbid:
        # As it stands, and as GNU dlltool makes symbol names of it.
        for form in {text, re.sub(r"[^A-Za-z0-9]", "_", text)}:
            if form.encode() in data:
                faults.append(f"the library holds the build folder {text} (as {form})")

    imported, dll_names, member_names, kinds = {}, set(), set(), set()
    for name, date, body in members(data):
        member_names.add(name)
        if date:
            faults.append(f"member {name} carries a date ({date})")
        short = short_import(body)
        if short:
            kinds.add("short import members")
            machine, stamp, symbol, dll, hint, kind, name_type = short
            dll_names.add(dll)
            if machine != AMD64 or stamp or kind != IMPORT_CODE or name_type != IMPORT_NAME:
                faults.append(f"{symbol}: machine {machine:#x}, time stamp {stamp}, type "
                              f"{kind}, name type {name_type}: not an x64 code import by name")
            imported[symbol] = hint
            continue
        machine, stamp, sections = coff_sections(body)
        if stamp:
            faults.append(f"member {name} carries a time stamp ({stamp})")
        if machine != AMD64:
            faults.append(f"member {name} is not x64 ({machine:#x})")
        if ".idata$2" in sections:
            # The import directory entry; llvm-dlltool puts the DLL's name beside it in .idata$6.
            if ".idata$6" in sections:
                dll_names.add(sections[".idata$6"].split(b"\x00")[0].decode())
        elif ".idata$6" in sections:
            kinds.add("import objects")
            hint_name = sections[".idata$6"]
            imported[hint_name[2:].split(b"\x00")[0].decode()] = struct.unpack_from(
                "<H", hint_name)[0]
        if ".idata$7" in sections and sections[".idata$7"].rstrip(b"\x00"):
            dll_names.add(sections[".idata$7"].split(b"\x00")[0].decode())  # GNU ld's

    if dll_names != {"kxpng.dll"}:
        faults.append(f"imports from {sorted(dll_names)}, not from kxpng.dll alone")
    for name, ordinal in sorted(exports.items(), key=lambda e: e[1]):
        if name not in imported:
            faults.append(f"{name} is not imported")
        elif imported[name] != ordinal:
            faults.append(f"{name} has hint {imported[name]}, not its ordinal {ordinal}")
    for extra in sorted(set(imported) - set(exports)):
        faults.append(f"{extra} is imported but is no entry point")

    for fault in faults:
        print(f"{args.library}: {fault}", file=sys.stderr)
    if faults:
        return 1
    print(f"{args.library}: {' and '.join(sorted(kinds))}; {len(imported)} entry points from "
          f"kxpng.dll by name, each with its ordinal as hint; members "
          f"{', '.join(sorted(member_names)[:3])}{', ...' if len(member_names) > 3 else ''}; "
          "no time stamp, no build folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
