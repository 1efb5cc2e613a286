#!/usr/bin/env python3
"""The private runtime folder's fill when it is stopped, when it must wait, and what it leaves.

Usage: runtime_fill_stop_test.py SOURCE_DIR

scripts/lib/runtime.sh fill runs on tables and a recipe of the test's own (a small C library built
by cmake and ninja, whose build can be made to hold on), into folders of its own, its files served
over HTTPS on loopback:
- a fill killed with SIGKILL leaves no process of its build and no lock held, and the next fill
  removes its work folder;
- Ctrl-C stops the build, says the fill was stopped (not that the build failed) and returns without
  deleting the work folder, which it leaves for the next fill to remove;
- a fill that must wait for the lock says so once, naming the fill it waits for and since when, and
  that the wait may last a whole engine build;
- the folders of older tables go, but the one used last;
- a copy into the folder that fails stops the fill, and nothing is put in place;
- a full disk (a small file system of the test's own, as root) is named as one, with the folder and
  what the fill needs there, whether a copy or a download did not fit, and nothing else is tried;
  during an engine's build it is said alone, without the build log's last lines.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from access_list import grant_default_write, grant_write  # noqa: E402
from runtime_fill import Host, debian_package, integrity, npm_tarball, sha256  # noqa: E402
from runtime_fill_runs import (SMALL_RECIPE, TIMEOUT, entries_in, fill_env, folder_of, processes_naming,  # noqa: E402
                               read_fifo, run_fill, start_fill, tiny_engine, tiny_engine_row, wait_gone, write_fifo,
                               write_table)

SOURCE = None
# How long a free lock or a waiting fill's word may take to come: far more than either needs.
PROMPTLY = 60


def fill_on_small_disk(home, size, env):
    """A fill whose runtime folders' home is a file system of SIZE (tmpfs, whose top only its owner may
    write, as a home must be), in a mount namespace of the fill's own."""
    return subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         'mount -t tmpfs -o size="$1",mode=0755 tavik-full-disk "$2" && shift 2 && exec "$@"', "sh", size, home,
         os.path.join(SOURCE, "scripts", "lib", "runtime.sh"), "fill"],
        env=env, capture_output=True, text=True, timeout=TIMEOUT)


def fill_with_full_temporary_folder(temporary, env):
    """A fill whose TMPDIR is the folder TEMPORARY, a full file system of 1 MB (tmpfs), in a mount
    namespace of the fill's own."""
    return subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         'mount -t tmpfs -o size=1m tavik-full-tmp "$1" && { head -c 2000000 /dev/zero >"$1/full" 2>/dev/null;'
         ' TMPDIR="$1"; export TMPDIR; shift; exec "$@"; }', "sh", temporary,
         os.path.join(SOURCE, "scripts", "lib", "runtime.sh"), "fill"],
        env=env, capture_output=True, text=True, timeout=TIMEOUT)


class HeldBuild:
    """A table whose build holds on while WORK/control/hold exists, until told to go on."""

    def __init__(self, host, work):
        self.control = os.path.join(work, "control")
        os.makedirs(self.control)
        for fifo in ("ready", "go"):
            os.mkfifo(os.path.join(self.control, fifo))
        open(os.path.join(self.control, "hold"), "w").close()
        tarball = tiny_engine(self.control)
        host.put("npm/tiny-engine/-/tiny-engine-1.0.0.tgz", tarball)
        self.table = os.path.join(work, "runtime.tsv")
        write_table(self.table, [tiny_engine_row(tarball)])

    def wait_until_running(self):
        """The pid of the build's held step, once it runs."""
        said = read_fifo(os.path.join(self.control, "ready"))
        if said != "ready\n":
            raise AssertionError("the held build never started")
        with open(os.path.join(self.control, "pid"), encoding="utf-8") as f:
            return int(f.read())

    def stop_holding(self):
        path = os.path.join(self.control, "hold")
        if os.path.exists(path):
            os.remove(path)

    def go_on(self, timeout=TIMEOUT):
        return write_fifo(os.path.join(self.control, "go"), "go\n", timeout)


class StoppedAndWaitingFills(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="tavik-runtime-stop-")
        cls.host = Host(os.path.join(cls.scratch.name, "host"))

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.scratch.cleanup()

    def setUp(self):
        self.work = tempfile.mkdtemp(dir=self.scratch.name, prefix="case-")
        self.runtime_home = os.path.join(self.work, "runtime")
        self.held = None
        self.held_pid = None

    def tearDown(self):
        # A build that outlived its fill (the fault these tests look for) is let go, so that the
        # test ends.
        if self.held:
            self.held.stop_holding()
            if self.held_pid and not wait_gone(self.held_pid, 0):
                self.held.go_on(timeout=5)
                wait_gone(self.held_pid, 30)

    def held_build(self):
        self.held = HeldBuild(self.host, self.work)
        return fill_env(self.host, self.held.table, self.runtime_home, TAVIK_RUNTIME_RECIPE=SMALL_RECIPE)

    def lock_is_free(self):
        lock = os.path.join(self.runtime_home, ".lock")
        return subprocess.run(["flock", "-w", str(PROMPTLY), lock, "true"], timeout=PROMPTLY + 30).returncode == 0

    def test_a_killed_fill_leaves_no_process_and_the_next_fill_removes_its_work_folder(self):
        env = self.held_build()
        fill = start_fill(SOURCE, env)
        self.held_pid = self.held.wait_until_running()
        fill.kill()
        fill.communicate(timeout=TIMEOUT)

        self.assertTrue(wait_gone(self.held_pid, PROMPTLY), "the build's step outlived the killed fill")
        self.assertTrue(self.lock_is_free(), "the lock is still held after the fill was killed")
        self.assertEqual(processes_naming(self.runtime_home), [], "processes of the killed fill are left")
        self.assertTrue(any(e.startswith(".fill.") for e in entries_in(self.runtime_home)),
                        "the killed fill's work folder is there until the next fill")

        self.held.stop_holding()
        again = run_fill(SOURCE, env)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("removed the work folder of a fill that was stopped", again.stderr)
        self.assertEqual(entries_in(self.runtime_home), [os.path.basename(folder_of(SOURCE, env))])

    def test_ctrl_c_stops_the_build_and_says_the_fill_was_stopped(self):
        env = self.held_build()
        # A terminal's Ctrl-C reaches its whole foreground process group.
        fill = start_fill(SOURCE, env, start_new_session=True)
        self.held_pid = self.held.wait_until_running()
        os.killpg(fill.pid, signal.SIGINT)
        _, said = fill.communicate(timeout=TIMEOUT)

        self.assertIn(fill.returncode, (-signal.SIGINT, 130), said)
        self.assertIn("the fill was stopped (INT)", said)
        self.assertNotIn("did not build", said)
        self.assertTrue(wait_gone(self.held_pid, PROMPTLY), "the build's step outlived the stopped fill")
        # It returns at once: the work folder (hundreds of MB in a real fill) is left, and said to be.
        left = [e for e in entries_in(self.runtime_home) if e.startswith(".fill.")]
        self.assertEqual(len(left), 1, entries_in(self.runtime_home))
        self.assertIn(f"its work folder {os.path.join(self.runtime_home, left[0])} is left for the next fill, "
                      "which removes it", said)
        self.assertTrue(self.lock_is_free())

        self.held.stop_holding()
        again = run_fill(SOURCE, env)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("removed the work folder of a fill that was stopped", again.stderr)
        self.assertEqual(entries_in(self.runtime_home), [os.path.basename(folder_of(SOURCE, env))])

    def test_a_fill_that_must_wait_says_once_for_whom_and_since_when(self):
        env = self.held_build()
        first = start_fill(SOURCE, env)
        self.held_pid = self.held.wait_until_running()
        second = start_fill(SOURCE, env)
        lines = []
        waiting = threading.Event()

        def read_second():
            for line in second.stderr:
                lines.append(line)
                if "waiting" in line:
                    waiting.set()

        reader = threading.Thread(target=read_second, daemon=True)
        reader.start()
        self.assertTrue(waiting.wait(PROMPTLY), f"the waiting fill said nothing: {lines}")
        self.held.stop_holding()
        self.assertTrue(self.held.go_on())
        first.communicate(timeout=TIMEOUT)
        second.wait(timeout=TIMEOUT)
        reader.join(TIMEOUT)
        second.stdout.close()
        second.stderr.close()

        said = [line for line in lines if "waiting" in line]
        self.assertEqual(len(said), 1, lines)
        self.assertIn("a fill that builds the engines holds it for that whole build", said[0])
        self.assertRegex(said[0], rf"the fill of process {first.pid}, filling \S+ since \d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d")
        self.assertEqual((first.returncode, second.returncode), (0, 0), lines)

    def test_the_folders_of_older_tables_go_but_the_one_used_last(self):
        def table_of(version):
            tarball = npm_tarball("demo-lib", version, {"package/lib/libdemo.so.1": f"demo {version}".encode()})
            self.host.put(f"npm/demo-lib/-/demo-lib-{version}.tgz", tarball)
            table = os.path.join(self.work, f"runtime-{version}.tsv")
            write_table(table, [["npm", "demo-lib", version, "npm registry", "program", integrity(tarball),
                                 "package/lib/libdemo.so.1", "lib/libdemo.so.1"]])
            return fill_env(self.host, table, self.runtime_home)

        envs = {version: table_of(version) for version in ("1.0.0", "2.0.0", "3.0.0")}
        keys = {version: os.path.basename(folder_of(SOURCE, env)) for version, env in envs.items()}
        for version in ("1.0.0", "2.0.0", "3.0.0"):
            self.assertEqual(run_fill(SOURCE, envs[version]).returncode, 0)
        self.assertEqual(entries_in(self.runtime_home), sorted([keys["2.0.0"], keys["3.0.0"]]))

        # Used (a fill that finds it complete) after 3.0.0 was filled: 2.0.0 is the one that stays.
        self.assertEqual(run_fill(SOURCE, envs["2.0.0"]).returncode, 0)
        refill = run_fill(SOURCE, envs["1.0.0"])
        self.assertEqual(refill.returncode, 0, refill.stderr)
        self.assertIn("removed 1 folder(s) of older tables", refill.stderr)
        self.assertEqual(entries_in(self.runtime_home), sorted([keys["1.0.0"], keys["2.0.0"]]))

    def test_a_copy_that_fails_stops_the_fill(self):
        # A disk that is full for what the fill copies: cp cannot write more than 64 KiB.
        tools = os.path.join(self.work, "bin")
        os.makedirs(tools)
        with open(os.path.join(tools, "cp"), "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nulimit -f 64\nexec /bin/cp "$@"\n')
        os.chmod(os.path.join(tools, "cp"), 0o755)
        package = debian_package("libdemo0", "1.0-1", {"usr/lib/x86_64-linux-gnu/libdemo.so.0": b"\0" * 1_000_000})
        self.host.put("debian/pool/main/d/demo/libdemo0_1.0-1_amd64.deb", package)
        table = os.path.join(self.work, "runtime.tsv")
        write_table(table, [["deb", "libdemo0", "1.0-1", "Debian sid", "program", sha256(package),
                             "pool/main/d/demo/libdemo0_1.0-1_amd64.deb", "-"]])
        env = fill_env(self.host, table, self.runtime_home, PATH=tools + ":" + os.environ["PATH"])

        filled = run_fill(SOURCE, env)
        self.assertEqual(filled.returncode, 1, filled.stderr)
        self.assertIn("could not copy", filled.stderr)
        self.assertEqual(entries_in(self.runtime_home), [], "a folder was put in place without its library")

    def test_a_default_access_list_above_the_home_lets_no_one_else_write_what_the_fill_makes(self):
        tarball = npm_tarball("demo-lib", "1.0.0", {"package/lib/libdemo.so.1": b"\x7fELF a library"})
        self.host.put("npm/demo-lib/-/demo-lib-1.0.0.tgz", tarball)
        table = os.path.join(self.work, "runtime.tsv")
        write_table(table, [["npm", "demo-lib", "1.0.0", "npm registry", "program", integrity(tarball),
                             "package/lib/libdemo.so.1", "lib/libdemo.so.1"]])
        # What is made in "shared" inherits an entry that lets the account nobody write it.
        above = os.path.join(self.work, "shared")
        os.makedirs(above)
        grant_default_write(above, 65534)
        made = os.path.join(above, "cache")
        home = os.path.join(made, "tavik", "runtime")
        env = fill_env(self.host, table, home)
        shutil.rmtree(made)
        filled = run_fill(SOURCE, env)
        self.assertEqual(filled.returncode, 0, filled.stderr)
        folder = folder_of(SOURCE, env)
        seen = []
        for at, folders, files in os.walk(made):
            for path in [at] + [os.path.join(at, name) for name in files]:
                if os.path.islink(path):
                    continue
                seen.append(os.path.relpath(path, home))
                self.assertEqual([a for a in os.listxattr(path) if a.startswith("system.posix_acl")], [],
                                 f"{path} keeps an access list")
                self.assertEqual(os.stat(path).st_mode & 0o022, 0, f"{path} may be written by others")
        for name in (".lock", os.path.basename(folder), f"{os.path.basename(folder)}/files.tsv",
                     f"{os.path.basename(folder)}/key", f"{os.path.basename(folder)}/lib/libdemo.so.1"):
            self.assertIn(name, seen)

        # A home that another account may write already is refused, with why, and nothing is made there.
        shared_home = os.path.join(self.work, "shared-home")
        env = fill_env(self.host, table, shared_home)
        grant_write(shared_home, 65534)
        filled = run_fill(SOURCE, env)
        self.assertEqual(filled.returncode, 1, filled.stderr)
        self.assertIn(f"the private runtime folders' home {shared_home} is not used, as {shared_home} has an access "
                      "list (ACL) that lets others than its owner write it", filled.stderr)
        self.assertEqual(os.listdir(shared_home), [])

        # ...and so is a home reached through a link to a link that lies in a folder others may write
        # (not sticky), though the folders where the home really is are the user's own: whoever may
        # write that folder can make the link lead elsewhere.
        real_home = os.path.join(self.work, "real-home")
        os.makedirs(real_home)
        open_folder = os.path.join(self.work, "open")
        os.makedirs(open_folder)
        os.chmod(open_folder, 0o777)
        os.symlink(real_home, os.path.join(open_folder, "hop"))
        linked_home = os.path.join(self.work, "linked-home")
        os.symlink(os.path.join("open", "hop"), linked_home)
        filled = run_fill(SOURCE, fill_env(self.host, table, linked_home))
        self.assertEqual(filled.returncode, 1, filled.stderr)
        self.assertIn(f"the private runtime folders' home {linked_home} is not used, as {open_folder} may be written "
                      "by others (mode 777), not by its owner alone", filled.stderr)
        self.assertEqual(os.listdir(real_home), [])

    @unittest.skipUnless(os.getuid() == 0 and shutil.which("unshare"), "only root mounts a file system of its own")
    def test_a_full_disk_is_named_as_one(self):
        # A library of 2 MB that does not compress.
        tarball = npm_tarball("big-lib", "1.0.0", {"package/lib/libbig.so.1": os.urandom(2_000_000)})
        self.host.put("npm/big-lib/-/big-lib-1.0.0.tgz", tarball)
        table = os.path.join(self.work, "runtime.tsv")
        write_table(table, [["npm", "big-lib", "1.0.0", "npm registry", "program", integrity(tarball),
                             "package/lib/libbig.so.1", "lib/libbig.so.1"]])
        # The folder filled where there is room, and a build tree's copy of it.
        roomy = fill_env(self.host, table, os.path.join(self.work, "roomy"))
        self.assertEqual(run_fill(SOURCE, roomy).returncode, 0)
        copy = os.path.join(self.work, "build", "runtime")
        subprocess.run([os.path.join(SOURCE, "cmake", "copy-runtime.sh"), folder_of(SOURCE, roomy), copy], check=True,
                       timeout=TIMEOUT)
        copy_mb = subprocess.run(["du", "-sm", copy], capture_output=True, text=True, check=True).stdout.split()[0]

        # (what does not fit, the copies the fill may take, what it says the fill needs)
        cases = [("a copy", copy, f"and the fill needs about {copy_mb} MB there"),
                 ("a download", "", "too little for the fill")]
        for what, copies, needs in cases:
            with self.subTest(what):
                home = os.path.join(self.work, what.replace(" ", "-"))
                env = fill_env(self.host, table, home, TAVIK_RUNTIME_COPIES=copies)
                self.host.requests.clear()
                filled = fill_on_small_disk(home, "1m", env)
                self.assertNotEqual(filled.returncode, 0, filled.stderr)
                self.assertIn(f"the disk is full: {home} is on a file system with ", filled.stderr)
                self.assertIn(needs, filled.stderr)
                self.assertEqual(filled.stderr.count("the disk is full"), 1, filled.stderr)
                self.assertNotIn("was not served", filled.stderr)
                if copies:
                    self.assertEqual(self.host.requests, [], "after a copy that did not fit, a download was tried")

    @unittest.skipUnless(os.getuid() == 0 and shutil.which("unshare"), "only root mounts a file system of its own")
    def test_a_full_disk_during_an_engine_build_is_said_alone(self):
        tarball = tiny_engine(fills_disk=True)
        self.host.put("npm/tiny-engine/-/tiny-engine-1.0.0.tgz", tarball)
        table = os.path.join(self.work, "runtime.tsv")
        write_table(table, [tiny_engine_row(tarball)])
        home = os.path.join(self.work, "small")
        env = fill_env(self.host, table, home, TAVIK_RUNTIME_RECIPE=SMALL_RECIPE)
        filled = fill_on_small_disk(home, "8m", env)
        self.assertNotEqual(filled.returncode, 0, filled.stderr)
        self.assertIn(f"the disk is full: {home} is on a file system with ", filled.stderr)
        self.assertEqual(filled.stderr.count("the disk is full"), 1, filled.stderr)
        # The build's last lines are the compiler's notes, which say nothing of the disk.
        self.assertNotIn("a compiler note", filled.stderr)
        self.assertNotIn("did not build", filled.stderr)

    @unittest.skipUnless(os.getuid() == 0 and shutil.which("unshare"), "only root mounts a file system of its own")
    def test_a_full_temporary_folder_during_an_engine_build_is_named(self):
        tarball = tiny_engine()
        self.host.put("npm/tiny-engine/-/tiny-engine-1.0.0.tgz", tarball)
        table = os.path.join(self.work, "runtime.tsv")
        write_table(table, [tiny_engine_row(tarball)])
        home = os.path.join(self.work, "roomy")
        temporary = os.path.join(self.work, "temporary")
        os.makedirs(temporary)
        env = fill_env(self.host, table, home, TAVIK_RUNTIME_RECIPE=SMALL_RECIPE)
        # The compiler's temporary folder, a full file system of 1 MB; the runtime folder has room.
        filled = fill_with_full_temporary_folder(temporary, env)
        self.assertNotEqual(filled.returncode, 0, filled.stderr)
        self.assert_full_temporary_folder_said(filled, temporary, home)

    def assert_full_temporary_folder_said(self, filled, temporary, home):
        """The fill said once that the temporary folder is full, with TMPDIR to move it, and nothing of
        the runtime folders' home, which has room."""
        self.assertIn(f"the disk is full: the temporary folder {temporary} is on a file system with 0 MB free",
                      filled.stderr)
        self.assertIn("(or set TMPDIR to a folder on another disk)", filled.stderr)
        self.assertEqual(filled.stderr.count("the disk is full"), 1, filled.stderr)
        self.assertNotIn("TAVIK_RUNTIME_HOME", filled.stderr)
        self.assertNotIn(f"{home} is on a file system", filled.stderr)

    def test_a_temporary_folder_that_cannot_be_used_is_named(self):
        # A name no other test's file has: run as root, a fill once fetched it into the file system's
        # root when the temporary folder was missing.
        pool = "pool/main/t/tmpdir-probe/libtmpdirprobe0_1.0-1_amd64.deb"
        stray = os.path.join("/", os.path.basename(pool))
        package = debian_package("libtmpdirprobe0", "1.0-1",
                                 {"usr/lib/x86_64-linux-gnu/libtmpdirprobe.so.0": b"\x7fELF probe"})
        self.host.put("debian/" + pool, package)
        table = os.path.join(self.work, "runtime.tsv")
        write_table(table, [["deb", "libtmpdirprobe0", "1.0-1", "Debian sid", "program", sha256(package), pool, "-"]])
        not_a_folder = os.path.join(self.work, "a file")
        with open(not_a_folder, "w", encoding="utf-8") as f:
            f.write("x")
        read_only = os.path.join(self.work, "read-only")
        os.makedirs(read_only)
        cases = [("missing", os.path.join(self.work, "gone"), "it does not exist"),
                 ("a file", not_a_folder, "it is not a folder")]
        if os.getuid() == 0 and shutil.which("unshare"):
            cases.append(("read-only", read_only, "no folder can be made in it (Read-only file system)"))
        # As root, APT downloads into a folder of its sandbox user's there; without a sandbox user (as a
        # user's fill does), dpkg-deb unpacks the package's control member there.
        for case, temporary, why in cases:
            for sandbox, apt_conf in (("APT's sandbox user", ""), ("no sandbox user", 'APT::Sandbox::User "root";\n')):
                with self.subTest(f"{case}, {sandbox}"):
                    home = os.path.join(self.work, f"{case}-{sandbox}-home".replace(" ", "-").replace("'", ""))
                    env = fill_env(self.host, table, home, TMPDIR=temporary)
                    with open(env["APT_CONFIG"], "a", encoding="utf-8") as f:
                        f.write(apt_conf)
                    command = [os.path.join(SOURCE, "scripts", "lib", "runtime.sh"), "fill"]
                    if case == "read-only":
                        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"',
                                   "sh", temporary] + command
                    filled = subprocess.run(command, env=env, capture_output=True, text=True, timeout=TIMEOUT)
                    found = os.path.exists(stray)
                    if found and os.getuid() == 0:
                        os.remove(stray)
                    self.assertFalse(found, f"the fill fetched {stray}")
                    self.assertEqual(filled.returncode, 1, filled.stderr)
                    self.assertIn(f"the temporary folder {temporary} (TMPDIR) cannot be used: {why}; set TMPDIR to "
                                  "a folder you may write", filled.stderr)
                    self.assertNotIn("does not match its digest", filled.stderr)
                    self.assertEqual(entries_in(home), [])

    @unittest.skipUnless(os.getuid() == 0 and shutil.which("unshare"), "only root mounts a file system of its own")
    def test_a_temporary_folder_full_from_the_start_is_named(self):
        pool = "pool/main/d/demo/libdemo0_1.0-1_amd64.deb"
        package = debian_package("libdemo0", "1.0-1", {"usr/lib/x86_64-linux-gnu/libdemo.so.0": b"\x7fELF demo"})
        self.host.put("debian/" + pool, package)
        table = os.path.join(self.work, "runtime.tsv")
        write_table(table, [["deb", "libdemo0", "1.0-1", "Debian sid", "program", sha256(package), pool, "-"]])
        # Run as root, APT downloads into a folder of its sandbox user's there; without a sandbox user
        # (as a user's fill does), dpkg-deb unpacks the package's control member there.
        for case, apt_conf in (("APT's download", ""), ("dpkg-deb", 'APT::Sandbox::User "root";\n')):
            with self.subTest(case):
                home = os.path.join(self.work, case.replace(" ", "-").replace("'", "") + "-home")
                temporary = os.path.join(self.work, case.replace(" ", "-").replace("'", "") + "-temporary")
                os.makedirs(temporary)
                env = fill_env(self.host, table, home)
                with open(env["APT_CONFIG"], "a", encoding="utf-8") as f:
                    f.write(apt_conf)
                filled = fill_with_full_temporary_folder(temporary, env)
                self.assertNotEqual(filled.returncode, 0, filled.stderr)
                self.assert_full_temporary_folder_said(filled, temporary, home)
                self.assertNotIn("tavik-download.", filled.stderr)
                self.assertEqual(entries_in(home), [])


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
