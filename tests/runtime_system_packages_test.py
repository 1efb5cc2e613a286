#!/usr/bin/env python3
"""Every system library the private runtime folder's libraries load comes
from a run-time package scripts/install-deps.sh names, so that removing the
-dev packages the build needed leaves an installed Tavik working.

Usage: runtime_system_packages_test.py SOURCE_DIR RUNTIME_DIR

For each shared library of the folder (lib/ and ggml's back ends in
lib/ggml/), with readelf: each library it needs that the folder does not
hold is found on the system, and the package dpkg says holds it is the C
library, the C++ runtime or the gcc runtime (which every Debian system
holds), or is named in install-deps.sh's list and is no -dev package.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, report  # noqa: E402
from desktop_language import in_c_locale, use_desktop_language  # noqa: E402

SYSTEM_LIBS = ("/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu")
# What APT itself runs on: on every Debian system, named or not.
EVERY_SYSTEM = {"libc6", "libgcc-s1", "libstdc++6"}


def named_packages(source):
    with open(os.path.join(source, "scripts", "install-deps.sh"), encoding="utf-8") as f:
        listing = re.search(r"^SYSTEM_PACKAGES=\((.*?)^\)", f.read(), re.S | re.M)
    return set(listing.group(1).split()) if listing else set()


def folder_libraries(runtime):
    for folder in (os.path.join(runtime, "lib"), os.path.join(runtime, "lib", "ggml")):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if ".so" in name and os.path.isfile(path) and not os.path.islink(path):
                yield path


def needed(path):
    # Its words are read in the C locale: on a French desktop it says "Bibliothèque partagée".
    text = subprocess.run(["readelf", "--wide", "-d", path], capture_output=True, text=True, check=False,
                          env=in_c_locale()).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", text)


def owner(library):
    """The package that holds the system's LIBRARY, or None when the system has none."""
    for folder in SYSTEM_LIBS:
        path = os.path.join(folder, library)
        if not os.path.exists(path):
            continue
        for candidate in (path, os.path.realpath(path)):
            for spelling in (candidate, candidate.replace("/usr/lib/", "/lib/", 1)):
                run = subprocess.run(["dpkg", "-S", spelling], capture_output=True, text=True, check=False,
                                     env=in_c_locale())
                if run.returncode == 0:
                    return run.stdout.split(":", 1)[0].strip()
    return None


def main():
    # Run on a desktop in French, whose readelf speaks it, as a user's may.
    with tempfile.TemporaryDirectory(prefix="tavik-elf-locale-") as locales:
        check("the French locale is built", use_desktop_language(locales, "fr_FR"))
        return check_libraries()


def check_libraries():
    source, runtime = sys.argv[1], sys.argv[2]
    named = named_packages(source)
    check("install-deps.sh names its packages", bool(named))
    held = {name for folder in ("lib", "lib/ggml") for name in os.listdir(os.path.join(runtime, folder))}
    checked = {}
    for library in folder_libraries(runtime):
        for dependency in needed(library):
            if dependency in held or dependency.startswith("ld-linux"):
                continue
            checked.setdefault(dependency, []).append(os.path.basename(library))
    check("the folder's libraries load system libraries beyond the C library",
           any(owner(d) not in EVERY_SYSTEM for d in checked), sorted(checked))
    for dependency, users in sorted(checked.items()):
        package = owner(dependency)
        if package is None:
            check(f"{dependency} (for {users[0]}) is on the system", False, "no system package holds it")
            continue
        check(f"{dependency} (for {users[0]}) comes from a run-time package install-deps.sh names",
               package in EVERY_SYSTEM or (package in named and not package.endswith("-dev")),
               f"{package} is not named in scripts/install-deps.sh")
    return report()


if __name__ == "__main__":
    sys.exit(main())
