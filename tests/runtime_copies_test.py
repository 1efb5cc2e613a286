#!/usr/bin/env python3
"""A fill that takes the private runtime folder from a copy of the same key, and scripts/run offline.

Usage: runtime_copies_test.py SOURCE_DIR

One folder is filled from a table of the test's own (a library the programs load, and a build tool
like Node.js), its files served over HTTPS on loopback, and copied by cmake/copy-runtime.sh as a
build tree does (the copy, and in it the part an install puts beside an installed Tavik). Then:
- a cleared cache takes the folder back from the build tree's copy with no file fetched, and an
  account that has only an installed copy fetches only the build tool; both folders are the first
  one file for file;
- a copy with a file that differs from its list, or of another key, is not taken;
- the build tree's copy is made again when its folder was filled again with other bytes;
- scripts/run starts the program built before when the dependencies cannot be brought up to date
  (a file of the table not served), and says why; without such a program it stops.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from runtime_fill import Host, integrity, npm_tarball  # noqa: E402
from runtime_fill_runs import fill_env, folder_of, run_fill, write_table  # noqa: E402

SOURCE = None
LIBRARY = b"\x7fELF a library the programs load"
TOOL = b"#!/bin/sh\necho a build tool\n"


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def copy_runtime(folder, copy):
    made = subprocess.run([os.path.join(SOURCE, "cmake", "copy-runtime.sh"), folder, copy], capture_output=True,
                          text=True, timeout=120)
    if made.returncode != 0:
        raise AssertionError(made.stderr)


class TakingTheFolderFromACopy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="tavik-runtime-copies-")
        cls.host = Host(os.path.join(cls.scratch.name, "host"))
        library = npm_tarball("demo-lib", "1.0.0", {"package/lib/libdemo.so.1": LIBRARY, "package/LICENSE": b"MIT\n"})
        tool = npm_tarball("demo-tool", "2.0.0", {"package/bin/demo-tool": TOOL, "package/LICENSE": b"MIT\n"})
        cls.host.put("npm/demo-lib/-/demo-lib-1.0.0.tgz", library)
        cls.host.put("npm/demo-tool/-/demo-tool-2.0.0.tgz", tool)
        cls.table = os.path.join(cls.scratch.name, "runtime.tsv")
        write_table(cls.table, [
            ["npm", "demo-lib", "1.0.0", "npm registry", "program", integrity(library), "package/lib/libdemo.so.1",
             "lib/libdemo.so.1"],
            ["npm", "demo-tool", "2.0.0", "npm registry", "build", integrity(tool), "package/bin/demo-tool",
             "node/bin/demo-tool"],
        ])
        env = cls.env_for(os.path.join(cls.scratch.name, "first"))
        filled = run_fill(SOURCE, env)
        if filled.returncode != 0:
            raise AssertionError(filled.stderr)
        cls.folder = folder_of(SOURCE, env)
        cls.build_copy = os.path.join(cls.scratch.name, "build", "runtime")
        copy_runtime(cls.folder, cls.build_copy)

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.scratch.cleanup()

    @classmethod
    def env_for(cls, home, copies=""):
        return fill_env(cls.host, cls.table, os.path.join(home, "runtime"), TAVIK_RUNTIME_COPIES=copies)

    def fill_from(self, copies):
        home = tempfile.mkdtemp(dir=self.scratch.name, prefix="home-")
        env = self.env_for(home, copies)
        self.host.requests.clear()
        filled = run_fill(SOURCE, env)
        self.assertEqual(filled.returncode, 0, filled.stderr)
        return filled.stderr, folder_of(SOURCE, env)

    def assert_same_folder(self, folder):
        self.assertEqual(read(os.path.join(folder, "files.tsv")), read(os.path.join(self.folder, "files.tsv")))
        self.assertTrue(os.path.isfile(os.path.join(folder, ".complete")))

    def test_a_cleared_cache_takes_the_build_trees_copy_and_fetches_nothing(self):
        said, folder = self.fill_from(self.build_copy)
        self.assertIn(f"from {self.build_copy}, which holds it", said)
        self.assertEqual(self.host.requests, [])
        self.assert_same_folder(folder)

    def test_another_account_takes_an_installed_copy_and_fetches_only_the_build_tool(self):
        installed = os.path.join(self.build_copy, "installed")
        self.assertFalse(os.path.exists(os.path.join(installed, "node")), "the installed part holds the build tool")
        self.assertNotIn("demo-tool", read(os.path.join(installed, "manifest.tsv")))
        said, folder = self.fill_from(installed)
        self.assertIn(f"from {installed}, which holds it", said)
        self.assertEqual(self.host.requests, ["/npm/demo-tool/-/demo-tool-2.0.0.tgz"])
        self.assert_same_folder(folder)

    def test_a_copy_that_differs_from_its_list_or_has_another_key_is_not_taken(self):
        changed = os.path.join(self.scratch.name, "changed")
        shutil.copytree(self.build_copy, changed, symlinks=True)
        library = os.path.join(changed, "lib", "libdemo.so.1")
        os.remove(library)
        with open(library, "wb") as f:
            f.write(LIBRARY + b" changed")
        other_key = os.path.join(self.scratch.name, "other-key")
        shutil.copytree(self.build_copy, other_key, symlinks=True)
        with open(os.path.join(other_key, "key"), "w", encoding="utf-8") as f:
            f.write("0123456789abcdef\n")
        for copy, says in ((changed, "lib/libdemo.so.1 does not match its digest"), (other_key, None)):
            with self.subTest(copy=os.path.basename(copy)):
                said, folder = self.fill_from(copy)
                self.assertIn("/npm/demo-lib/-/demo-lib-1.0.0.tgz", self.host.requests)
                self.assertNotIn("which holds it", said)
                if says:
                    self.assertIn(f"the copy in {copy} has this folder's key but is not used: {says}", said)
                self.assert_same_folder(folder)

    def test_the_build_trees_copy_is_made_again_when_its_folder_was_filled_again(self):
        folder = os.path.join(self.scratch.name, "refilled")
        shutil.copytree(self.folder, folder, symlinks=True)
        copy = os.path.join(self.scratch.name, "refilled-copy", "runtime")
        copy_runtime(folder, copy)
        self.assertEqual(read(os.path.join(copy, "lib", "libdemo.so.1"), "rb"), LIBRARY)
        # The same folder filled again, with other bytes (a build that is not reproducible).
        library = os.path.join(folder, "lib", "libdemo.so.1")
        os.remove(library)
        with open(library, "wb") as f:
            f.write(LIBRARY + b" rebuilt")
        listed = read(os.path.join(folder, "files.tsv"))
        with open(os.path.join(folder, "files.tsv"), "w", encoding="utf-8") as f:
            f.write(listed.replace("\tlib/libdemo.so.1\n", "\tlib/libdemo.so.1 \n"))
        copy_runtime(folder, copy)
        self.assertEqual(read(os.path.join(copy, "lib", "libdemo.so.1"), "rb"), LIBRARY + b" rebuilt")


class RunOffline(unittest.TestCase):
    """scripts/run in a checkout of the test's own whose programs are stand-ins."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavik-run-offline-")
        self.addCleanup(shutil.rmtree, self.work)
        self.host = Host(os.path.join(self.work, "host"))
        self.addCleanup(self.host.stop)
        self.root = os.path.join(self.work, "checkout")
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(self.root, "scripts"), symlinks=True)
        tools = os.path.join(self.work, "bin")
        os.makedirs(tools)
        # Every Debian package is installed already.
        self.stand_in(os.path.join(tools, "dpkg-query"),
                      'for p; do case "$p" in -*) ;; *) echo "$p install ok installed" ;; esac; done\n')
        table = os.path.join(self.work, "runtime.tsv")
        # A file the registry does not serve: what an offline machine meets.
        write_table(table, [["npm", "demo-lib", "1.0.0", "npm registry", "program", integrity(b"x"),
                             "package/lib/libdemo.so.1", "lib/libdemo.so.1"]])
        self.env = fill_env(self.host, table, os.path.join(self.work, "runtime"),
                            PATH=tools + ":" + os.environ["PATH"], TAVIK_BUILD_TARGETS=None)
        self.started = os.path.join(self.work, "started")

    @staticmethod
    def stand_in(path, script):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, stat.S_IRWXU)

    def run_it(self):
        return subprocess.run([os.path.join(self.root, "scripts", "run"), "--a-flag"], env=self.env,
                              capture_output=True, text=True, timeout=300)

    def test_the_program_built_before_starts_and_says_why(self):
        self.stand_in(os.path.join(self.root, "build", "app", "shell", "tavik"), f'echo "$@" >"{self.started}"\n')
        os.makedirs(os.path.join(self.root, "build", "runtime"))
        open(os.path.join(self.root, "build", "runtime", ".complete"), "w").close()
        ran = self.run_it()
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(read(self.started), "--a-flag\n")
        self.assertIn("demo-lib 1.0.0 was not served", ran.stderr)
        self.assertIn("starting the Tavik built before", ran.stderr)

    def test_without_a_program_built_before_it_stops(self):
        ran = self.run_it()
        self.assertEqual(ran.returncode, 1, ran.stderr)
        self.assertIn("no Tavik was built before", ran.stderr)
        self.assertFalse(os.path.exists(self.started))


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
