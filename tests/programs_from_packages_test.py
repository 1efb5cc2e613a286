#!/usr/bin/env python3
"""Every program the tests, the app and the scripts run comes from a package that
scripts/install-deps.sh installs, or from every Debian 12 system's base, so that
scripts/test passes on a clean Debian 12 that holds only what the scripts install.

Usage: programs_from_packages_test.py SOURCE_DIR

PROGRAMS below is the suite's list of those programs. The test checks:
- that the list is whole: every program the checkout's code starts by name is in it
  (fixtures/program_scan.py: a Python subprocess call on a list or shutil.which, a C++
  spawn or run helper given a brace list or std::system, a shell script's commands, CMake's
  COMMAND and find_program, a script's #! interpreter, and what env, timeout, xargs, sudo,
  sh -c and the like start), a word of a shell script or CMake file where it is a program
  on this machine; the scan itself is checked on a checkout of its own;
- that each program is on this machine, and that the package dpkg says holds it is one
  install-deps installs: named in its list, or needed (Depends, Pre-Depends, following
  each group's first choice, as apt-get does on a clean system) by one it names, or by
  the base every Debian 12 system holds (its required packages). What this machine has
  besides, or what a listed package merely recommends (install-deps installs with
  --no-install-recommends), does not count.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, expect, report  # noqa: E402
from program_scan import programs_of  # noqa: E402

# Every program the tests, the app and the scripts start (shell builtins aside), with where.
PROGRAMS = {
    # The app itself.
    "xdg-open": "the app (opens a folder, a file or a link with the desktop's program)",
    # The end-to-end tests and their display, sound and browser driver.
    "Xvfb": "tests/e2e, the shell's tests, bench/startup (a private display)",
    "xauth": "tests/e2e (the display's cookie)",
    "xdotool": "tests/e2e, the shell's hotkey tests",
    "xmessage": "tests/e2e/shell_webdriver_test.py (a window of another program)",
    "xprop": "tests/e2e/shell_webdriver_test.py",
    "xwininfo": "tests/e2e/shell_webdriver_test.py",
    "WebKitWebDriver": "tests/e2e (drives the page)",
    "dbus-daemon": "tests/e2e, the shell's tests (a private session bus)",
    "pulseaudio": "the audio tests (a private sound server)",
    "pactl": "the audio tests", "pacat": "the audio tests", "paplay": "the audio tests",
    "parec": "the audio tests", "parecord": "the audio tests",
    "espeak-ng": "the speech fixtures", "sox": "the audio fixtures", "ffmpeg": "the import fixtures",
    "opusenc": "the import tests", "opusinfo": "the Ogg Opus writer's tests",
    "avahi-daemon": "the mDNS tests",
    "ip": "tests/fixtures/mdns (a network namespace's links)",
    "unshare": "the tests' network namespaces", "setsid": "the audio tests, the fill",
    "mount": "the full-disk tests", "umount": "the full-disk tests",
    "python3": "the model generators, the Python tests",
    # Its locale sources (de_DE) are the locales package's, which install-deps names.
    "localedef": "runtime_fill_downloads (a German desktop)",
    "readelf": "programs_on_private_runtime, runtime_folder_system_packages",
    "patchelf": "the install, its tests",
    "desktop-file-validate": "install_desktop_entry",
    # The scripts: install-deps, the fill, the build, the install.
    "apt-get": "install-deps, the fill", "apt-config": "the fill", "apt-cache": "check_debian_release",
    "apt-helper": "the fill (APT's downloader)", "dpkg": "the fill, check-debian-release",
    "dpkg-query": "install-deps, the fill", "dpkg-deb": "the fill", "dpkg-source": "the fill",
    "curl": "the fill", "openssl": "the fill", "git": "the fill, the build",
    "gcc-12": "the fill's builds", "g++-12": "the fill's builds", "cmake": "the build, the fill",
    "ctest": "scripts/test", "ninja": "the build, the fill", "meson": "the fill",
    "glslc": "the fill (ggml's Vulkan shaders)", "ld": "the fill", "as": "the fill", "ar": "the fill",
    "strip": "the fill", "pkg-config": "the build", "ccache": "the build", "lld": "the build",
    "xz": "the fill (Debian's source tarballs)", "patch": "the fill (dpkg-source)",
    "setpriv": "install-deps (the fill as the user who ran sudo)", "flock": "the fill's lock",
    "getent": "install-deps, the trust rule", "timeout": "the fill's tests",
    "sha256sum": "the fill", "base64": "the fill", "mkfifo": "the fill", "mktemp": "the fill",
    "df": "the fill", "du": "the fill", "sync": "the fill", "stat": "the trust rule", "find": "the fill",
    "xargs": "the fill", "tar": "the fill", "awk": "the fill", "sed": "the fill", "grep": "the fill",
    "sort": "the fill", "comm": "the fill", "cut": "the fill", "tr": "the fill", "head": "the fill",
    "tail": "the fill", "paste": "scripts/run", "readlink": "the fill", "nproc": "the build", "id": "the scripts",
    "chown": "the fill", "chgrp": "the tests", "chmod": "the fill", "cp": "the fill", "ln": "the fill",
    "mv": "the fill", "rm": "the fill", "rmdir": "the uninstall", "mkdir": "the fill", "touch": "the fill",
    "cat": "the fill", "date": "the scripts", "dirname": "the scripts", "basename": "the scripts",
    "env": "the scripts", "sleep": "the scripts", "kill": "the fill", "ls": "the trust rule",
    "diff": "the tests", "install": "the install", "test": "the uninstall", "true": "the tests",
    "printf": "the tests", "bash": "the scripts", "sh": "the tests",
}

# What the scripts may call without an install: checked for, and said when missing.
OPTIONAL = {
    "clang++": "scripts/fuzz-json says that it needs clang's libFuzzer when clang++ is missing",
    "sudo": "install-deps names the apt-get line for an administrator when sudo is missing",
}

# What the private runtime folder brings (scripts/lib/runtime.sh fills it), not a Debian package.
FROM_THE_RUNTIME_FOLDER = {"node", "npm", "npx"}

# Where the programs are looked for: the PATH of a user and of root, and APT's own helpers.
SEARCHED = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin:/usr/lib/apt"

def source_files(source):
    """The checkout's files: git's list, or what is outside the build's and the packages' folders."""
    listed = subprocess.run(["git", "-c", "safe.directory=*", "-C", source, "ls-files", "-z"], capture_output=True,
                            check=False)
    if listed.returncode == 0:
        names = listed.stdout.decode().split("\0")
    else:
        names = []
        for at, folders, files in os.walk(source):
            folders[:] = [f for f in folders if not f.startswith(("build", ".")) and f != "node_modules"]
            names += [os.path.relpath(os.path.join(at, name), source) for name in files]
    return [os.path.join(source, name) for name in names
            if name and "node_modules" not in name and os.path.isfile(os.path.join(source, name))]


def scanned_files(source):
    """The checkout's code that may start a program: Python, C++, shell and CMake files, and every
    script with a #! line."""
    found = []
    for path in source_files(source):
        if path.endswith((".py", ".cpp", ".h", ".hpp", ".sh", ".cmake", "CMakeLists.txt")):
            found.append(path)
            continue
        with open(path, "rb") as f:
            if f.read(2) == b"#!":
                found.append(path)
    return found


def named_packages(source):
    with open(os.path.join(source, "scripts", "install-deps.sh"), encoding="utf-8") as f:
        listing = re.search(r"^SYSTEM_PACKAGES=\((.*?)^\)", f.read(), re.S | re.M)
    if not listing:
        return set()
    return {word for line in listing.group(1).splitlines() for word in line.split("#", 1)[0].split()}


def installed_packages():
    """{package: (priority, [[alternative, ...], ...] of Depends and Pre-Depends, [provided, ...])}."""
    shown = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}\t${Package}\t${Priority}\t${Depends}\t"
                            "${Pre-Depends}\t${Provides}\n"], capture_output=True, text=True, check=True).stdout
    packages = {}
    for line in shown.splitlines():
        status, name, priority, depends, pre_depends, provides = (line.split("\t") + [""] * 6)[:6]
        if not status.startswith("ii"):
            continue
        groups = []
        for field in (pre_depends, depends):
            for group in filter(None, (g.strip() for g in field.split(","))):
                groups.append([re.split(r"[\s(:]", a.strip(), maxsplit=1)[0] for a in group.split("|")])
        provided = [re.split(r"[\s(]", p.strip(), maxsplit=1)[0] for p in provides.split(",") if p.strip()]
        packages[name] = (priority, groups, provided)
    return packages


def what_a_clean_system_holds(named, packages):
    """The packages a clean Debian 12 holds after install-deps: the base (its required packages) and
    NAMED, with what they need, each group of alternatives by its first choice."""
    providers = {}
    for name, (_, _, provided) in packages.items():
        for virtual in provided:
            providers.setdefault(virtual, []).append(name)
    wanted = [name for name, (priority, _, _) in packages.items() if priority == "required"] + sorted(named)
    held = set()
    while wanted:
        name = wanted.pop()
        if name in held:
            continue
        if name not in packages:
            # A virtual package: its one installed provider.
            real = providers.get(name, [])
            if len(real) == 1:
                wanted.append(real[0])
            continue
        held.add(name)
        for group in packages[name][1]:
            wanted.append(group[0])
    return held


def spellings(path):
    """PATH by its name and its real path, each with and without /usr (Debian 12 merged /bin into it)."""
    found = []
    for candidate in (path, os.path.realpath(path)):
        for spelling in (candidate, re.sub(r"^/usr/", "/", candidate), re.sub(r"^/(bin|sbin|lib)/", r"/usr/\1/",
                                                                             candidate)):
            if spelling not in found:
                found.append(spelling)
    return found


def packages_of(paths):
    """{path: the package dpkg says holds it} for those of PATHS a package holds, asked at once."""
    # In the C locale: a diversion's line is read by its words.
    run = subprocess.run(["dpkg", "-S"] + sorted(set(paths)), capture_output=True, text=True, check=False,
                         env=dict(os.environ, LC_ALL="C.UTF-8", LANGUAGE=""))
    held = {}
    for line in run.stdout.splitlines():
        # "package: path", or "pkg1, pkg2: path" for a folder; a diversion says "diversion by".
        if line.startswith("diversion by") or ": " not in line:
            continue
        names, path = line.split(": ", 1)
        held.setdefault(path, names.split(",")[0].strip().split(":")[0])
    return held


# A checkout of the scan's own, with a program started each way it knows, and the program it starts.
SCANNED_FIXTURE = {
    "tests/a_test.py": ("import shutil, subprocess\n"
                        "subprocess.run([\"prog-listed\", \"-x\"])\n"
                        "subprocess.run([\"timeout\", \"-s\", \"KILL\", \"5\", \"prog-timed\"])\n"
                        "subprocess.run([\"env\", \"A=1\", \"prog-env\", \"x\"])\n"
                        "subprocess.run([\"sh\", \"-c\", \"prog-sh-c --flag | prog-piped\"])\n"
                        "shutil.which(\"prog-which\")\n"),
    "tests/b_test.cpp": "run_program({\"prog-cpp\", \"-v\"});\n",
    "scripts/a-script": ("#!/usr/bin/env bash\n"
                         "# prog-in-a-comment\n"
                         "set -e\n"
                         "helper() { prog-in-function \"$@\"; }\n"
                         "value=$(prog-substituted -a | prog-after-pipe)\n"
                         "words=(prog-array-word)\n"
                         "case $1 in prog-pattern) helper ;; esac\n"
                         "if prog-condition; then sudo -u nobody prog-sudo; fi\n"
                         "find . -print0 | xargs -0 -r prog-xargs\n"
                         "cat <<'END'\nprog-in-here-document\nEND\n"
                         "echo \"$(prog-quoted-substitution)\" && prog-chained\n"),
    "tests/CMakeLists.txt": ("add_test(NAME t COMMAND prog-cmake-test ${X})\n"
                             "execute_process(COMMAND sh -c \"prog-cmake-sh\" OUTPUT_QUIET)\n"
                             "find_program(TOOL prog-found REQUIRED)\n"),
    "tests/c_script.py": "#!/usr/bin/env prog-interpreter\n",
}
SCANNED_FIXTURE_STARTS = {
    "prog-listed", "timeout", "prog-timed", "env", "prog-env", "sh", "prog-sh-c", "prog-piped", "prog-which",
    "prog-cpp", "bash", "prog-in-function", "prog-substituted", "prog-after-pipe", "prog-condition", "sudo",
    "prog-sudo", "find", "xargs", "prog-xargs", "cat", "prog-quoted-substitution", "prog-chained",
    "prog-cmake-test", "prog-cmake-sh", "prog-found", "prog-interpreter",
}


def scan_sees_every_way_a_program_is_started(work):
    """The scan finds what SCANNED_FIXTURE starts, and nothing else (a comment, a here-document, a
    case pattern, an array's word, a builtin)."""
    found = set()
    for name, text in SCANNED_FIXTURE.items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        found |= {program for program, _ in programs_of(path)}
    expect("the scan finds the programs started each way it knows, and no other word", sorted(found),
           sorted(SCANNED_FIXTURE_STARTS))


def main():
    source = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tavik-program-scan-") as work:
        scan_sees_every_way_a_program_is_started(work)
    scanned = []
    for path in scanned_files(source):
        where = os.path.relpath(path, source)
        # A word of a shell script or CMake file counts where it is a program on this machine: a
        # program that is on no machine fails where it is started.
        strict = path.endswith((".py", ".cpp", ".h", ".hpp"))
        scanned += [(name, f"{where}:{line}") for name, line in programs_of(path)
                    if strict or shutil.which(name, path=SEARCHED)]
    check("the scan finds the programs the tests start", {"xmessage", "Xvfb", "pactl", "dpkg-deb", "localedef"} <=
          {n for n, _ in scanned}, sorted({n for n, _ in scanned}))
    known = set(PROGRAMS) | set(OPTIONAL) | FROM_THE_RUNTIME_FOLDER
    unlisted = sorted({f"{name} ({where})" for name, where in scanned if name not in known})
    check("every program the tests, the app and the scripts start is in this test's list", not unlisted, unlisted)

    named = named_packages(source)
    check("install-deps.sh names its packages", bool(named))
    packages = installed_packages()
    held = what_a_clean_system_holds(named, packages)
    found = {program: shutil.which(program, path=SEARCHED) for program in PROGRAMS}
    held_by = packages_of([spelling for path in found.values() if path for spelling in spellings(path)])
    for program, where in sorted(PROGRAMS.items()):
        path = found[program]
        if path is None:
            check(f"{program} ({where}) is installed", False, "no package install-deps installs provides it")
            continue
        package = next((held_by[s] for s in spellings(path) if s in held_by), None)
        check(f"{program} ({where}) comes from a package install-deps installs",
              package is not None and package in held,
              f"{path} is {'in no package' if package is None else 'of ' + package}, which neither "
              "scripts/install-deps.sh names nor a package it names needs")
    return report()


if __name__ == "__main__":
    sys.exit(main())
