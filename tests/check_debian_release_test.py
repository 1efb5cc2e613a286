#!/usr/bin/env python3
"""scripts/check-debian-release on a made-up root: a package from another
release, a package removed, /etc/os-release changed and a pin file added
are each found; a Debian 12 package added is not.

Usage: check_debian_release_test.py SOURCE_DIR

The made-up root holds its own dpkg database (a few paragraphs of the real
one, with versions changed); the versions each Debian 12 suite serves are
the system's APT lists, which scripts/install-deps.sh keeps.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(sys.argv[1], "scripts", "check-debian-release")


def paragraph(package):
    """The real dpkg status paragraph of an installed package."""
    with open("/var/lib/dpkg/status") as f:
        for block in f.read().split("\n\n"):
            if re.search(rf"^Package: {re.escape(package)}$", block, re.M):
                return block.strip() + "\n"
    raise SystemExit(f"{package} is not installed here")


def with_version(block, version):
    return re.sub(r"^Version: .*$", f"Version: {version}", block, flags=re.M)


def served_version(package):
    """A version a bookworm suite serves of package, from the system's lists."""
    out = subprocess.run(["apt-cache", "policy", package], capture_output=True, text=True).stdout
    version = None
    for line in out.splitlines():
        m = re.match(r"^(?: \*\*\*|    ) (\S+) -?\d+$", line)
        if m:
            version = m.group(1)
        elif version and re.search(r" bookworm(-updates|-security)?/", line):
            return version
    raise SystemExit(f"no bookworm suite serves {package}")


class Root:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="tavik-release-check-")
        os.makedirs(f"{self.path}/var/lib/dpkg/info")
        os.makedirs(f"{self.path}/var/lib/dpkg/updates")
        os.makedirs(f"{self.path}/etc/apt/sources.list.d")
        os.makedirs(f"{self.path}/etc/apt/preferences.d")
        shutil.copy("/etc/os-release", f"{self.path}/etc/os-release")
        with open(f"{self.path}/etc/apt/sources.list.d/debian.sources", "w") as f:
            f.write("Types: deb\n")

    def packages(self, blocks):
        with open(f"{self.path}/var/lib/dpkg/status", "w") as f:
            f.write("\n".join(blocks))

    def run(self, *args):
        env = dict(os.environ, TAVIK_CHECK_ROOT=self.path)
        return subprocess.run([SCRIPT, *args], capture_output=True, text=True, env=env)


def main():
    libc6 = paragraph("libc6")
    bash = paragraph("bash")
    tar = paragraph("tar")
    # A Debian 12 package the made-up machine does not have yet.
    sed = with_version(paragraph("sed"), served_version("sed"))
    base = [libc6, bash, tar]
    failures = []

    def expect(what, result, status, listed=None):
        said = result.stdout + result.stderr
        if result.returncode != status or (listed and listed not in said):
            failures.append(f"{what}: status {result.returncode}, said:\n{said}")

    cases = [
        # what, the packages afterwards, a change to the root, status, what the check must list
        ("nothing changed", base, None, 0, None),
        ("a Debian 12 package added", base + [sed], None, 0, None),
        ("libc6 from sid", [with_version(libc6, "2.43-7"), bash, tar], None, 1, "libc6:amd64 2.43-7"),
        ("a package removed", [libc6, bash], None, 1, "tar:amd64 removed"),
        ("another release's os-release", base, "os-release", 1, "/etc/os-release changed"),
        ("a pin file added", base, "pin", 1, "/etc/apt/preferences.d/newer.pref added"),
    ]
    for what, after, change, status, listed in cases:
        root = Root()
        root.packages(base)
        snapshot = os.path.join(root.path, "snapshot")
        expect(f"{what} (snapshot)", root.run("snapshot", snapshot), 0)
        root.packages(after)
        if change == "os-release":
            with open(f"{root.path}/etc/os-release", "w") as f:
                f.write('PRETTY_NAME="Debian GNU/Linux 13 (trixie)"\n')
        elif change == "pin":
            with open(f"{root.path}/etc/apt/preferences.d/newer.pref", "w") as f:
                f.write("Package: *\nPin: release n=sid\nPin-Priority: -1\n")
        expect(what, root.run("check", snapshot), status, listed)
        shutil.rmtree(root.path)

    # Without a snapshot: a version newer than Debian 12's fails, an older
    # point release of Debian 12 does not.
    for what, blocks, status, listed in [
        ("libc6 from sid, no snapshot", [with_version(libc6, "2.43-7"), bash], 1, "libc6:amd64 2.43-7"),
        ("an older point release, no snapshot", [with_version(bash, "5.2.15-2+b1"), tar], 0, None),
    ]:
        root = Root()
        root.packages(blocks)
        expect(what, root.run("check"), status, listed)
        shutil.rmtree(root.path)

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
