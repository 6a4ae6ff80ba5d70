#!/usr/bin/env python3
"""Writes the crafted release archives of the updater tests into OUT.

Usage: make_archives.py OUT VICTIM OUTSIDE_DIR
VICTIM is a file outside the unpack folder that no archive may reach;
OUTSIDE_DIR a folder outside it that no archive may write into.
"""
import io
import os
import sys
import tarfile

out, victim, outside = sys.argv[1:4]
PROGRAM = b"#!/bin/sh\necho 1.0.115\n"


def member(name, kind=tarfile.REGTYPE, link="", data=b""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.mode = 0o755 if kind != tarfile.DIRTYPE else 0o755
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    return info, io.BytesIO(data) if kind == tarfile.REGTYPE else None


def archive(name, members):
    with tarfile.open(os.path.join(out, name), "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for m in members:
            tar.addfile(*m)


archive("hardlink-absolute.tar.gz", [member("velmorant", tarfile.LNKTYPE, victim)])
archive("hardlink-climbing.tar.gz", [member("velmorant", tarfile.LNKTYPE, "../" * 12 + victim.lstrip("/"))])
archive("symlink-outside.tar.gz", [member("velmorant", tarfile.SYMTYPE, victim)])
archive("through-symlink.tar.gz", [member("out", tarfile.SYMTYPE, outside),
                                   member("out/velmorant", data=PROGRAM)])
archive("absolute-name.tar.gz", [member(os.path.join(outside, "velmorant"), data=PROGRAM)])
archive("hardlink-inside.tar.gz", [member("bin", tarfile.DIRTYPE), member("bin/real", data=PROGRAM),
                                   member("velmorant", tarfile.LNKTYPE, "bin/real")])
