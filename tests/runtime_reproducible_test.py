#!/usr/bin/env python3
"""Two fills of the same sources with the same tools give the same folder, wherever it is.

Usage: runtime_reproducible_test.py SOURCE_DIR

scripts/lib/runtime.sh fill runs the recipe of the test's own (the real recipe's environment, flags
and cmake_engine on a small C library whose source names itself with __FILE__) twice: in two homes
whose paths differ in length, the second with CFLAGS and Debian's build-flag variables set. Both
folders hold the same files with the same bytes (their lists of digests are equal), no file names
the fill's work folder or its home, and the environment's flags do not reach the build.
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from runtime_fill import Host  # noqa: E402
from runtime_fill_runs import SMALL_RECIPE, fill_env, run_fill, tiny_engine, tiny_engine_row, write_table  # noqa: E402

SOURCE = None


def files_naming(folder, needles):
    """The files of FOLDER whose bytes hold one of NEEDLES."""
    found = []
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            if os.path.islink(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            found += [f"{os.path.relpath(path, folder)} names {needle!r}" for needle in needles if needle in data]
    return found


class TwoFills(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavik-runtime-same-")
        self.addCleanup(shutil.rmtree, self.work)
        self.host = Host(os.path.join(self.work, "host"))
        self.addCleanup(self.host.stop)

    def fill_in(self, home, table, **extra):
        runtime_home = os.path.join(home, "runtime")
        env = fill_env(self.host, table, runtime_home, HOME=home, TAVIK_RUNTIME_RECIPE=SMALL_RECIPE, **extra)
        filled = run_fill(SOURCE, env)
        self.assertEqual(filled.returncode, 0, filled.stderr)
        folder = run_fill(SOURCE, env, "dir").stdout.strip()
        return runtime_home, folder

    def test_two_homes_give_the_same_bytes(self):
        tarball = tiny_engine()
        self.host.put("npm/tiny-engine/-/tiny-engine-1.0.0.tgz", tarball)
        table = os.path.join(self.work, "runtime.tsv")
        write_table(table, [tiny_engine_row(tarball)])
        first_home = os.path.join(self.work, "a")
        second_home = os.path.join(self.work, "a much longer home", "of another user")
        first, first_folder = self.fill_in(first_home, table)
        second, second_folder = self.fill_in(second_home, table, CFLAGS="-DTAINT", CXXFLAGS="-DTAINT",
                                             DEB_CFLAGS_APPEND="-DTAINT", DEB_BUILD_MAINT_OPTIONS="hardening=-all")

        with open(os.path.join(first_folder, "lib", "libtiny.so.1.0.0"), "rb") as a, \
                open(os.path.join(second_folder, "lib", "libtiny.so.1.0.0"), "rb") as b:
            self.assertEqual(a.read(), b.read(), "the library's bytes differ between the two fills")
        with open(os.path.join(first_folder, "files.tsv"), encoding="utf-8") as a, \
                open(os.path.join(second_folder, "files.tsv"), encoding="utf-8") as b:
            self.assertEqual(a.read(), b.read(), "the two folders differ")
        for home, runtime_home, folder in ((first_home, first, first_folder), (second_home, second, second_folder)):
            self.assertEqual(files_naming(folder, [b".fill.", runtime_home.encode(), home.encode()]), [])
        self.assertEqual(files_naming(second_folder, [b"tainted by the environment"]), [],
                         "the environment's CFLAGS reached the build")


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
