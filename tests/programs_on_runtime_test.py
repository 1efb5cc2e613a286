#!/usr/bin/env python3
"""Every program the build makes, and every library of the private runtime
folder, runs on this system's own C library and C++ runtime.

Usage: programs_on_runtime_test.py BUILD_DIR RUNTIME_DIR PROGRAM_LIB_DIR

For each ELF executable in the build tree and each shared library in the
runtime folder (its lib/ and ggml's back ends in lib/ggml/), with readelf:
- no symbol version it needs from the C library, the math library, the C++
  runtime or the gcc runtime is missing from the system's copy of that
  library (so nothing needs a newer glibc or libstdc++ than Debian 12's);
- nothing needs OpenMP's runtime (ggml runs on its own threads);
- an executable starts on the system's loader and finds the folder through
  its run path (DT_RUNPATH, the build tree's copy of the folder, by the way
  there from the program's own folder: $ORIGIN/...), with no DT_RPATH of
  the kind that used to pull a private C library in.
The engines' programs must be among those seen, so that a test of one of
those engines never goes unchecked.
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from desktop_language import in_c_locale, use_desktop_language  # noqa: E402

SYSTEM_LOADER = "/lib64/ld-linux-x86-64.so.2"
SYSTEM_LIBS = "/lib/x86_64-linux-gnu"
# The system libraries whose symbol versions the programs may need.
VERSIONED = ["libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"]
ENGINE_PROGRAMS = {
    "tavik",
    "tavik-llm",
    "tavik_providers_local_tests",
    "tavik_llm_worker_tests",
    "tavik_denoise_tests",
    "tavik_voiceprints_tests",
    "tavik_finalize_tests",
}


def readelf(*args):
    # Its words are read in the C locale: on a French desktop it says "Bibliothèque partagée".
    return subprocess.run(["readelf", "--wide", *args], capture_output=True, text=True, check=False,
                          env=in_c_locale()).stdout


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def defined_versions(library):
    """The version names the system's LIBRARY defines (GLIBC_2.36, GLIBCXX_3.4.30, ...)."""
    text = readelf("-V", os.path.join(SYSTEM_LIBS, library))
    section = text.split("Version definition section", 1)[-1].split("Version needs section", 1)[0]
    return set(re.findall(r"Name: (\S+)", section))


def needed_versions(path):
    """{library: {version, ...}} of what PATH needs, from its .gnu.version_r."""
    text = readelf("-V", path)
    needs, current = {}, None
    for line in text.split("Version needs section", 1)[-1].splitlines():
        file_match = re.search(r"File: (\S+)", line)
        if file_match:
            current = file_match.group(1)
            needs.setdefault(current, set())
            continue
        name_match = re.search(r"Name: (\S+)", line)
        if name_match and current:
            needs[current].add(name_match.group(1))
    return needs


def dynamic(path):
    """(needed libraries, runpath, rpath) of PATH."""
    text = readelf("-d", path)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", text)
    runpath = re.search(r"\(RUNPATH\)\s+Library runpath: \[([^\]]*)\]", text)
    rpath = re.search(r"\(RPATH\)\s+Library rpath: \[([^\]]*)\]", text)
    return needed, runpath.group(1) if runpath else None, rpath.group(1) if rpath else None


def interpreter(path):
    match = re.search(r"Requesting program interpreter: ([^\]]+)\]", readelf("-l", path))
    return match.group(1) if match else ""


def check_versions(path, defined, faults):
    for library, versions in needed_versions(path).items():
        if library in defined:
            for version in sorted(versions - defined[library]):
                faults.append(f"{path} needs {version} of {library}, which this system's copy lacks")


def main():
    # Run on a desktop in French, whose readelf speaks it, as a user's may.
    with tempfile.TemporaryDirectory(prefix="tavik-elf-locale-") as locales:
        if not use_desktop_language(locales, "fr_FR"):
            print("could not build the French locale")
            return 1
        return check_programs()


def check_programs():
    build, runtime, program_lib = sys.argv[1], sys.argv[2], sys.argv[3]
    defined = {library: defined_versions(library) for library in VERSIONED}
    for library, versions in defined.items():
        if not versions:
            print(f"could not read the version definitions of {SYSTEM_LIBS}/{library}")
            return 1
    faults, programs, libraries = [], set(), 0

    for folder in (os.path.join(runtime, "lib"), os.path.join(runtime, "lib", "ggml")):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if ".so" not in name or os.path.islink(path) or not os.path.isfile(path) or not is_elf(path):
                continue
            libraries += 1
            check_versions(path, defined, faults)
            needed, _, rpath = dynamic(path)
            if any(n.startswith("libgomp") for n in needed):
                faults.append(f"{path} needs OpenMP's runtime")
            if rpath is not None:
                faults.append(f"{path} has a DT_RPATH ({rpath})")

    for folder, dirs, files in os.walk(build):
        # CMake's compiler checks, the folder's copy and the install test's copies are not the build's programs.
        dirs[:] = [d for d in dirs if d not in ("CMakeFiles", "install-test", "runtime")]
        for name in files:
            path = os.path.join(folder, name)
            if not os.access(path, os.X_OK) or os.path.islink(path) or ".so" in name or not is_elf(path):
                continue
            interp = interpreter(path)
            if not interp:
                continue
            programs.add(name)
            check_versions(path, defined, faults)
            needed, runpath, rpath = dynamic(path)
            if interp != SYSTEM_LOADER:
                faults.append(f"{path} starts on {interp}")
            if rpath is not None:
                faults.append(f"{path} has a DT_RPATH ({rpath})")
            if runpath is not None and (not runpath.startswith("$ORIGIN/") or os.path.realpath(
                    runpath.replace("$ORIGIN", os.path.dirname(path), 1)) != os.path.realpath(program_lib)):
                faults.append(f"{path} has the run path {runpath}, not $ORIGIN/ the way to {program_lib}")
            if any(n.startswith("libgomp") for n in needed):
                faults.append(f"{path} needs OpenMP's runtime")

    missing = sorted(ENGINE_PROGRAMS - programs)
    for fault in faults:
        print(fault)
    if missing:
        print("programs not found in the build:", ", ".join(missing))
    if faults or missing or libraries == 0:
        return 1
    print(f"{len(programs)} programs and {libraries} libraries of the runtime folder need nothing newer than "
          f"this system's C library and C++ runtime, and start on {SYSTEM_LOADER}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
