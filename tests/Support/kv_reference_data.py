#!/usr/bin/env python3
"""Makes one area's reference data through a cache that the build folders of
one checkout share.

usage: kv_reference_data.py <cache dir> <script.py> <out dir> [input file ...]

Every leg of scripts/test.sh needs the same reference data: the scripts are
deterministic and nothing they write depends on the build. The first build
runs a script into a folder of its own under the cache; the others copy that
folder's files into their area's data folder instead of running it again.

An entry is keyed by what can change the script's output: the script, the
Python files it can import (its own folder's and tests/Support's), the inputs
the build names for it, and the interpreter. It counts only once renamed into
place, so an interrupted run leaves nothing that a later one would take. A
new entry replaces the older entries of the same script.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

SUPPORT_DIR = os.path.dirname(os.path.abspath(__file__))
TESTS_DIR = os.path.dirname(SUPPORT_DIR)


def python_files(folder):
    return [os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".py")]


def entry_key(script, inputs):
    files = {os.path.abspath(script)}
    files.update(os.path.abspath(path) for path in inputs)
    files.update(python_files(os.path.dirname(os.path.abspath(script))))
    files.update(python_files(SUPPORT_DIR))
    digest = hashlib.sha256(os.path.realpath(sys.executable).encode())
    for path in sorted(files):
        # Paths below tests/ by their relative name: a clone elsewhere keys alike.
        name = os.path.relpath(path, TESTS_DIR) if path.startswith(TESTS_DIR + os.sep) else path
        digest.update(b"\0" + name.encode() + b"\0")
        with open(path, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()[:20]


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    cache, script, out_dir, inputs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    script_path = os.path.abspath(script)
    # The script's place below tests/ names its entries (two areas may hold
    # scripts of the same name).
    stem = os.path.splitext(os.path.relpath(script_path, TESTS_DIR))[0].replace(os.sep, "_")
    entry = os.path.join(cache, f"{stem}-{entry_key(script_path, inputs)}")

    if not os.path.isdir(entry):
        os.makedirs(cache, exist_ok=True)
        staging = tempfile.mkdtemp(prefix=f"{stem}.tmp-", dir=cache)
        run = subprocess.run([sys.executable, script_path, staging])
        if run.returncode != 0:
            shutil.rmtree(staging, ignore_errors=True)
            sys.exit(run.returncode)
        try:
            os.rename(staging, entry)
        except OSError:
            # Another build stored the same entry first: theirs is as good.
            shutil.rmtree(staging, ignore_errors=True)
        for name in os.listdir(cache):
            path = os.path.join(cache, name)
            if name.startswith(stem + "-") and path != entry and os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)

    shutil.copytree(entry, out_dir, dirs_exist_ok=True)


if __name__ == "__main__":
    main()
