#!/usr/bin/env python3
"""What the README's commands promise a new user, checked on the scripts themselves.

Usage: install_scripts_test.py SOURCE_DIR BUILD_DIR

- A user without administrator rights who runs scripts/install-deps.sh (the
  first step of scripts/run) is told which Debian 12 packages an
  administrator must install, with the one apt-get line, and that the rest
  needs no root. Runs the real script with `id`, `sudo` and `dpkg-query`
  standing in for a user whom sudo refuses on a machine that lacks packages.
- scripts/run builds every program `cmake --install` copies (the install's
  own check names them in BUILD_DIR/cmake_install.cmake), so the README's
  install after scripts/run finds them all.
"""
import os
import re
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, report  # noqa: E402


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
    run_builds_what_install_copies(source, build)
    return report()


if __name__ == "__main__":
    sys.exit(main())
