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
- nor is a copy another account could have changed (a file of another owner, a folder on the way
  its group may write, an access list that lets another account write it), that holds a link its
  list does not name, or whose list has a link that leaves it (absolute, or up out of it): each is
  named with why, and the fill fetches the files instead; an account takes a copy of root's by
  copying its files, never by hard links to them;
- the build tree's copy is made again when its folder was filled again with other bytes, and two
  builds that copy it at once both succeed while the copy is never missing;
- scripts/run starts the program built before when the dependencies cannot be brought up to date
  (a file of the table not served), and says why; without such a program it stops.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from access_list import grant_write  # noqa: E402
from runtime_fill import Host, integrity, npm_tarball  # noqa: E402
from runtime_fill_runs import SMALL_RECIPE, fill_env, folder_of, run_fill, tiny_engine, tiny_engine_row, write_table  # noqa: E402,E501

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

    def copy_of_build_copy(self, where):
        """A copy of the build tree's copy at WHERE (under the scratch folder), its folders made as a
        fill's are (no one but the owner may write them)."""
        copy = os.path.join(self.scratch.name, where)
        os.makedirs(os.path.dirname(copy), mode=0o755, exist_ok=True)
        shutil.copytree(self.build_copy, copy, symlinks=True)
        return copy

    def add_link(self, copy, path, target):
        os.symlink(target, os.path.join(copy, path))
        with open(os.path.join(copy, "files.tsv"), "a", encoding="utf-8") as f:
            f.write(f"link\t{target}\t{path}\n")

    def test_a_copy_another_account_could_change_is_not_taken(self):
        outside = os.path.join(self.scratch.name, "outside-libggml.so.0")
        with open(outside, "wb") as f:
            f.write(b"\x7fELF not the copy's")

        def foreign_owner():
            copy = self.copy_of_build_copy("foreign/runtime")
            os.chown(os.path.join(copy, "lib", "libdemo.so.1"), 65534, 65534)
            return copy, f"{copy}/lib/libdemo.so.1 is owned by nobody, not by root or this user"

        def group_writable_folder():
            # nogroup holds several accounts (nobody, _apt): its members may all write the folder.
            copy = self.copy_of_build_copy("shared/by the group/runtime")
            folder = os.path.dirname(copy)
            os.chown(folder, -1, 65534)
            os.chmod(folder, 0o775)
            return copy, f"{folder} may be written by its group nogroup (mode 775), not by its owner alone"

        def link_out_of_it():
            copy = self.copy_of_build_copy("escaping/runtime")
            target = os.path.relpath(outside, os.path.join(copy, "lib"))
            self.add_link(copy, "lib/libggml.so.0", target)
            return copy, f"its link lib/libggml.so.0 points to {target}, outside the copy"

        def absolute_link():
            copy = self.copy_of_build_copy("absolute/runtime")
            self.add_link(copy, "lib/libggml.so.0", outside)
            return copy, f"its link lib/libggml.so.0 points to {outside}, outside the copy"

        def link_out_through_a_link():
            # Each target stays inside as written; followed, lib/up is the copy and its ".." what holds it.
            copy = self.copy_of_build_copy("chained/runtime")
            self.add_link(copy, "lib/up", "..")
            self.add_link(copy, "lib/libggml.so.0", "up/../../" + os.path.basename(outside))
            return copy, "its link lib/libggml.so.0 leads out of the copy"

        def access_list():
            # The mode shows the list's mask (rw) as the group's bits, of root's own group.
            copy = self.copy_of_build_copy("access list/runtime")
            for path in (os.path.join(copy, "lib"), os.path.join(copy, "lib", "libdemo.so.1")):
                grant_write(path, 65534)
            return copy, f"{copy}/lib has an access list (ACL) that lets others than its owner write it"

        def unlisted_folder_link():
            # The listed file's folder is a link (the list does not name it) to another account's folder,
            # which holds a file of the same bytes: taken through the link, it would be that account's.
            copy = self.copy_of_build_copy("folder link/runtime")
            theirs = os.path.join(self.scratch.name, "theirs", "bin")
            os.makedirs(theirs)
            shutil.copy2(os.path.join(copy, "node", "bin", "demo-tool"), theirs)
            for path in (theirs, os.path.join(theirs, "demo-tool")):
                os.chown(path, 65534, 65534)
            shutil.rmtree(os.path.join(copy, "node", "bin"))
            os.symlink(theirs, os.path.join(copy, "node", "bin"))
            return copy, "its link node/bin is not in its list of files"

        cases = [link_out_of_it, absolute_link, link_out_through_a_link]
        if os.getuid() == 0:
            cases[:0] = [foreign_owner, group_writable_folder, access_list, unlisted_folder_link]
        for make in cases:
            with self.subTest(make.__name__):
                copy, why = make()
                said, folder = self.fill_from(copy)
                self.assertIn(f"the copy in {copy} has this folder's key but is not used: {why}\n", said)
                self.assertNotIn("which holds it", said)
                self.assertIn("/npm/demo-lib/-/demo-lib-1.0.0.tgz", self.host.requests)
                self.assert_same_folder(folder)
                self.assertFalse(os.path.lexists(os.path.join(folder, "lib", "libggml.so.0")))
                self.assertFalse(os.path.lexists(os.path.join(folder, "lib", "up")))
                owners = {os.lstat(os.path.join(at, name)).st_uid for at, _, names in os.walk(folder) for name in names}
                self.assertEqual(owners, {os.getuid()}, "the folder holds another account's files")

    @unittest.skipUnless(os.getuid() == 0, "root's own group is the one whose members are known here")
    def test_a_folder_its_owners_private_group_may_write_is_no_reason_to_pass_a_copy_over(self):
        # The group root has root alone as its member, as a user's private group has that user.
        copy = self.copy_of_build_copy("private/by its owner's group/runtime")
        os.chown(os.path.dirname(copy), -1, 0)
        os.chmod(os.path.dirname(copy), 0o775)
        said, folder = self.fill_from(copy)
        self.assertIn(f"from {copy}, which holds it", said)
        self.assertEqual(self.host.requests, [])
        self.assert_same_folder(folder)

    @unittest.skipUnless(os.getuid() == 0, "only root can run a fill as another account")
    def test_an_account_copies_a_copy_of_roots_and_never_links_to_it(self):
        # The other account's fill runs on scripts and a CA certificate it may read, into a home of its own.
        public = tempfile.mkdtemp(prefix="tavik-other-account-")
        self.addCleanup(shutil.rmtree, public)
        os.chmod(public, 0o755)
        checkout = os.path.join(public, "checkout")
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(checkout, "scripts"), symlinks=True)
        table = os.path.join(public, "runtime.tsv")
        shutil.copy(self.table, table)
        copy = os.path.join(public, "installed")
        shutil.copytree(os.path.join(self.build_copy, "installed"), copy, symlinks=True)
        home = os.path.join(public, "home")
        os.makedirs(home)
        os.chown(home, 65534, 65534)
        env = fill_env(self.host, table, os.path.join(home, "runtime"), TAVIK_RUNTIME_COPIES=copy, HOME=home)
        os.chown(os.path.join(home, "runtime"), 65534, 65534)
        os.chown(os.path.join(home, "runtime") + ".apt.conf", 65534, 65534)
        filled = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                 os.path.join(checkout, "scripts", "lib", "runtime.sh"), "fill"],
                                env=env, capture_output=True, text=True, timeout=240)
        self.assertEqual(filled.returncode, 0, filled.stderr)
        self.assertIn(f"from {copy}, which holds it", filled.stderr)
        folder = folder_of(SOURCE, env)
        library = os.stat(os.path.join(folder, "lib", "libdemo.so.1"))
        self.assertEqual((library.st_uid, library.st_nlink), (65534, 1), "the file is a hard link to root's")
        self.assertEqual(os.stat(os.path.join(copy, "lib", "libdemo.so.1")).st_nlink, 1)

    def test_two_builds_copying_at_once_both_succeed_and_the_copy_is_never_missing(self):
        folder = os.path.join(self.scratch.name, "raced")
        shutil.copytree(self.folder, folder, symlinks=True)
        copy = os.path.join(self.scratch.name, "raced-build", "runtime")
        copy_runtime(folder, copy)
        library = os.path.join(folder, "lib", "libdemo.so.1")
        seen = os.path.join(copy, "lib", "libdemo.so.1")
        for trial in range(6):
            with self.subTest(trial=trial):
                # The folder filled again: both builds make the copy afresh.
                os.remove(library)
                with open(library, "wb") as f:
                    f.write(LIBRARY + f" refill {trial}".encode())
                listed = read(os.path.join(folder, "files.tsv"))
                with open(os.path.join(folder, "files.tsv"), "w", encoding="utf-8") as f:
                    f.write(listed + f"file\t{'0' * 64}\tshare/refill-{trial}\n")
                missing = []
                done = threading.Event()

                def watch():
                    while not done.is_set():
                        if not os.path.isfile(seen):
                            missing.append(True)

                watcher = threading.Thread(target=watch)
                watcher.start()
                both = [subprocess.Popen([os.path.join(SOURCE, "cmake", "copy-runtime.sh"), folder, copy],
                                         stderr=subprocess.PIPE, text=True) for _ in range(2)]
                said = [run.communicate(timeout=120)[1] for run in both]
                done.set()
                watcher.join()
                self.assertEqual([run.returncode for run in both], [0, 0], said)
                self.assertEqual(missing, [], "a program started meanwhile would have found no library")
                self.assertEqual(read(seen, "rb"), LIBRARY + f" refill {trial}".encode())
                self.assertEqual(sorted(n for n in os.listdir(os.path.dirname(copy)) if n != "runtime"), [],
                                 "the copies' work folders stay beside it")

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


class AClearedCacheAfterABuild(unittest.TestCase):
    """A folder whose recipe built an engine (a library with its links), the build tree's copy of it
    as a build makes it, then the cache cleared and the machine offline."""

    def test_the_fill_takes_the_build_trees_copy_with_its_links_and_builds_nothing(self):
        scratch = tempfile.mkdtemp(prefix="tavik-cleared-cache-")
        self.addCleanup(shutil.rmtree, scratch)
        host = Host(os.path.join(scratch, "host"))
        self.addCleanup(host.stop)
        tarball = tiny_engine()
        host.put("npm/tiny-engine/-/tiny-engine-1.0.0.tgz", tarball)
        table = os.path.join(scratch, "runtime.tsv")
        write_table(table, [tiny_engine_row(tarball)])
        cache = os.path.join(scratch, "home", ".cache")
        env = fill_env(host, table, os.path.join(cache, "tavik", "runtime"), TAVIK_RUNTIME_RECIPE=SMALL_RECIPE)
        filled = run_fill(SOURCE, env)
        self.assertEqual(filled.returncode, 0, filled.stderr)
        folder = folder_of(SOURCE, env)
        listed = read(os.path.join(folder, "files.tsv"))
        self.assertIn("\tlib/libtiny.so\n", listed, "the engine's build made no link")
        build_copy = os.path.join(scratch, "build", "runtime")
        copy_runtime(folder, build_copy)
        self.assertTrue(os.path.islink(os.path.join(build_copy, "installed", "lib", "libtiny.so")))

        shutil.rmtree(cache)
        host.stop()
        host.requests.clear()
        filled = run_fill(SOURCE, dict(env, TAVIK_RUNTIME_COPIES=build_copy))
        self.assertEqual(filled.returncode, 0, filled.stderr)
        self.assertIn(f"from {build_copy}, which holds it", filled.stderr)
        self.assertNotIn("is not used", filled.stderr)
        self.assertEqual(host.requests, [])
        again = folder_of(SOURCE, env)
        self.assertEqual(read(os.path.join(again, "files.tsv")), listed)
        self.assertTrue(os.path.isfile(os.path.join(again, ".complete")))
        self.assertFalse(os.path.exists(os.path.join(again, "installed")), "the install's view was taken too")
        for at, _, names in os.walk(again):
            for name in names:
                path = os.path.join(at, name)
                self.assertEqual(os.lstat(path).st_uid, os.getuid(), f"{path} is another account's")
                if os.path.islink(path):
                    self.assertIn(f"link\t{os.readlink(path)}\t{os.path.relpath(path, again)}\n", listed)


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
