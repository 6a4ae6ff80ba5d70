#!/usr/bin/env python3
"""Writes one of the benchmark data sets, the same bytes for the same seed and scale.

  generate.py design  OUT [--scale S] [--seed N]   2,000 files of 1 KiB-50 MiB, ~2 GiB in all
  generate.py many    OUT [--scale S] [--seed N]   100,000 files of 1-8 KiB
  generate.py one-big OUT [--scale S] [--seed N]   one file of 4 GiB

--scale multiplies the number of files (design, many) or the size (one-big);
the size range of each file stays the same. Contents come from an AES-CTR
stream keyed by the seed (openssl), so they are incompressible and no two
files share content. OUT must not exist yet; OUT.stamp is written last, so
an interrupted run is never taken for a finished one.
"""
import argparse
import math
import os
import random
import subprocess
import sys

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB


class Stream:
    """Deterministic pseudo-random bytes: AES-128-CTR of zeros under a key from the seed."""

    def __init__(self, seed):
        key = random.Random(seed).getrandbits(128)
        self.proc = subprocess.Popen(
            ["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", f"{key:032x}", "-iv", "0" * 32],
            stdin=open("/dev/zero", "rb"), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def copy_to(self, path, size):
        with open(path, "wb") as out:
            left = size
            while left > 0:
                block = self.proc.stdout.read(min(left, 4 * MIB))
                if not block:
                    sys.exit("generate: the openssl stream ended early")
                out.write(block)
                left -= len(block)

    def close(self):
        self.proc.kill()
        self.proc.wait()


# Folder and file names loosely like a design project's.
FOLDERS = ["assets", "renders", "drafts", "textures", "exports", "models", "refs", "layouts", "archive"]
EXTS = [".psd", ".png", ".jpg", ".blend", ".ai", ".tif", ".fbx", ".pdf", ".sketch", ".txt"]


def relative_path(rng, index, depth_max):
    depth = rng.randint(0, depth_max)
    parts = [f"{rng.choice(FOLDERS)}_{rng.randint(0, 9)}" for _ in range(depth)]
    parts.append(f"file_{index:06d}{rng.choice(EXTS)}")
    return os.path.join(*parts)


def design_sizes(rng, count):
    # exp(lo + (hi - lo) * u**k) for uniform u: spans 1 KiB to 50 MiB, and the
    # skew k is chosen so that the set averages ~1 MiB a file (2 GiB for 2,000).
    lo, hi = math.log(KIB), math.log(50 * MIB)
    us = [rng.random() for _ in range(count)]
    target = count * (GIB // 1000)

    def sizes(k):
        return [int(math.exp(lo + (hi - lo) * u ** k)) for u in us]

    k_lo, k_hi = 0.01, 100.0
    for _ in range(60):
        k = math.sqrt(k_lo * k_hi)
        if sum(sizes(k)) > target:
            k_lo = k
        else:
            k_hi = k
    return sizes(k_hi)


def write_files(out, stream, rng, sizes, depth_max):
    for i, size in enumerate(sizes):
        path = os.path.join(out, relative_path(rng, i, depth_max))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        stream.copy_to(path, size)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("name", choices=["design", "many", "one-big"])
    p.add_argument("out")
    p.add_argument("--scale", type=float, default=1.0)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    if a.scale <= 0:
        sys.exit("generate: --scale must be positive")
    if os.path.exists(a.out):
        sys.exit(f"generate: {a.out} exists already")

    rng = random.Random(f"{a.name}-{a.seed}")
    stream = Stream(f"{a.name}-{a.seed}")
    os.makedirs(a.out)
    try:
        if a.name == "design":
            write_files(a.out, stream, rng, design_sizes(rng, max(1, round(2000 * a.scale))), 3)
        elif a.name == "many":
            count = max(1, round(100000 * a.scale))
            write_files(a.out, stream, rng, [rng.randint(KIB, 8 * KIB) for _ in range(count)], 2)
        else:
            stream.copy_to(os.path.join(a.out, "big.bin"), max(1, round(4 * GIB * a.scale)))
    finally:
        stream.close()
    with open(a.out + ".stamp", "w") as f:
        f.write(f"{a.name} scale={a.scale} seed={a.seed}\n")


if __name__ == "__main__":
    main()
