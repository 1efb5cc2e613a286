#!/usr/bin/env python3
"""What the README's commands promise a new user, checked on the scripts themselves.

Usage: install_scripts_test.py SOURCE_DIR BUILD_DIR

- A user without administrator rights who runs scripts/install-deps.sh (the
  first step of scripts/run) is told which Debian 12 packages an
  administrator must install, with the one apt-get line, and that the rest
  needs no root. Runs the real script with `id`, `sudo` and `dpkg-query`
  standing in for a user whom sudo refuses on a machine that lacks packages.
- `sudo scripts/install-deps.sh` fills the private runtime folder as the
  user who ran sudo, with that user's rights, not root's (run as root with
  SUDO_UID naming the account nobody, as sudo sets it, on a machine whose
  Debian packages are all there, the folder's file served on loopback).
- scripts/run builds every program `cmake --install` copies (the install's
  own check names them in BUILD_DIR/cmake_install.cmake), so the README's
  install after scripts/run finds them all.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, expect, report  # noqa: E402
from runtime_fill import Host, integrity, npm_tarball  # noqa: E402
from runtime_fill_runs import fill_env, write_table  # noqa: E402


def fake(folder, name, script):
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n" + script)
    os.chmod(path, stat.S_IRWXU)


def user_without_sudo(source):
    with tempfile.TemporaryDirectory(prefix="tavik-no-sudo-") as bin_dir:
        fake(bin_dir, "id", 'case "$1" in -u) echo 1000 ;; -un) echo bob ;; *) echo "uid=1000(bob)" ;; esac\n')
        # sudo refuses this user, as it does one who is not in the sudoers file.
        fake(bin_dir, "sudo", 'echo "bob is not in the sudoers file." >&2\nexit 1\n')
        # A machine that lacks packages: dpkg knows none of them.
        fake(bin_dir, "dpkg-query", "exit 1\n")
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        run = subprocess.run([os.path.join(source, "scripts/install-deps.sh")], env=env, capture_output=True,
                             text=True, timeout=60)
    said = run.stderr
    check("install-deps stops for a user sudo refuses", run.returncode == 1, f"exit {run.returncode}")
    check("it says an administrator must install the Debian 12 packages",
           "only an administrator can install" in said, said)
    line = re.search(r"sudo apt-get install --no-install-recommends (.+)", said)
    check("it gives the one apt-get line with the packages", bool(line) and "libgtk-3-dev" in line.group(1), said)
    check("it says the rest needs no root", "needs no root" in said, said)


def sudo_fills_as_the_user(source):
    if os.getuid() != 0:
        print("skipped: only root runs the script as sudo does")
        return
    public = tempfile.mkdtemp(prefix="tavik-sudo-fill-")
    host = None
    try:
        # What the user may read: the checkout's scripts, the table, the registry's certificate.
        os.chmod(public, 0o755)
        checkout = os.path.join(public, "checkout")
        shutil.copytree(os.path.join(source, "scripts"), os.path.join(checkout, "scripts"), symlinks=True)
        bin_dir = os.path.join(public, "bin")
        os.makedirs(bin_dir)
        # Every Debian package is installed already.
        fake(bin_dir, "dpkg-query", 'for p; do case "$p" in -*) ;; *) echo "$p install ok installed" ;; esac; done\n')
        os.chmod(os.path.join(bin_dir, "dpkg-query"), 0o755)
        host = Host(os.path.join(public, "host"))
        tarball = npm_tarball("demo-lib", "1.0.0", {"package/lib/libdemo.so.1": b"\x7fELF a library"})
        host.put("npm/demo-lib/-/demo-lib-1.0.0.tgz", tarball)
        table = os.path.join(public, "runtime.tsv")
        write_table(table, [["npm", "demo-lib", "1.0.0", "npm registry", "program", integrity(tarball),
                             "package/lib/libdemo.so.1", "lib/libdemo.so.1"]])
        home = os.path.join(public, "home")
        runtime_home = os.path.join(home, "runtime")
        env = fill_env(host, table, runtime_home, PATH=bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                       SUDO_UID="65534", SUDO_GID="65534", SUDO_USER="nobody", SUDO_COMMAND="install-deps.sh")
        for path in (home, runtime_home):
            os.chown(path, 65534, 65534)
        run = subprocess.run([os.path.join(checkout, "scripts", "install-deps.sh")], env=env, capture_output=True,
                             text=True, timeout=240)
        expect("install-deps run through sudo fills the folder", run.returncode, 0)
        check("it says it fills the folder as the user who ran sudo",
              "filling the private runtime folder as nobody, who ran sudo" in run.stderr, run.stderr)
        owners = {}
        for folder, folders, files in os.walk(runtime_home):
            for name in folders + files:
                owners[os.path.relpath(os.path.join(folder, name), runtime_home)] = os.lstat(
                    os.path.join(folder, name)).st_uid
        libraries = [path for path in owners if path.endswith("lib/libdemo.so.1")]
        check("the folder is filled", len(libraries) == 1, sorted(owners))
        expect("everything it made is the user's, nothing root's",
               sorted(path for path, uid in owners.items() if uid != 65534), [])

        # scripts/run and the other scripts that build next, run with sudo, build as root: the folder
        # they ask for is root's.
        for_build = os.path.join(public, "for-build")
        env = dict(env, TAVIK_DEPS_FOR_BUILD="1", TAVIK_RUNTIME_HOME=for_build)
        run = subprocess.run([os.path.join(checkout, "scripts", "install-deps.sh")], env=env, capture_output=True,
                             text=True, timeout=240)
        expect("install-deps for a build that follows fills the folder", run.returncode, 0)
        check("for a build that follows, run through sudo, the folder is root's",
              "who ran sudo" not in run.stderr and os.stat(for_build).st_uid == 0 and
              all(os.lstat(os.path.join(folder, name)).st_uid == 0
                  for folder, folders, files in os.walk(for_build) for name in folders + files), run.stderr)
    finally:
        if host:
            host.stop()
        shutil.rmtree(public, ignore_errors=True)


def run_builds_what_install_copies(source, build):
    with open(os.path.join(source, "scripts/run"), encoding="utf-8") as f:
        targets = re.search(r'TAVIK_BUILD_TARGETS="([^"]+)"', f.read())
    check("scripts/run names the targets it builds", bool(targets))
    built = set(targets.group(1).split()) if targets else set()
    with open(os.path.join(build, "cmake_install.cmake"), encoding="utf-8") as f:
        required = re.search(r'set\(REQUIRED "([^"]+)"\)', f.read())
    check("the install names what it requires", bool(required))
    programs = [os.path.basename(p) for p in required.group(1).split(";") if "/runtime/" not in p] if required else []
    check("the install requires the program and its worker", {"tavik", "tavik-llm"} <= set(programs), programs)
    missing = sorted(set(programs) - built)
    check("scripts/run builds every program the install copies", not missing, f"not built by scripts/run: {missing}")


def main():
    source, build = sys.argv[1], sys.argv[2]
    user_without_sudo(source)
    sudo_fills_as_the_user(source)
    run_builds_what_install_copies(source, build)
    return report()


if __name__ == "__main__":
    sys.exit(main())
