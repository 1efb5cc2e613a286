#!/usr/bin/env python3
"""No program the install copies names the checkout or the build folder it was built in.

Usage: programs_name_no_checkout_test.py SOURCE_DIR BUILD_DIR PROGRAM...

Each PROGRAM (the build tree's tavik and tavik-llm, with their debug information) is read whole:
neither the checkout's path nor the build folder's may occur in it, but for the build tree's run
path (DT_RUNPATH, the build tree's copy of the runtime folder), which the install replaces. The
compiler writes the paths it is given (__FILE__ in the project's code and in the headers it
includes, such as OpenSSL's free macros; the unity batches include each source by its absolute
path; the debug information's folders): the project's prefix maps name them "." and "build".
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, report  # noqa: E402


def named_paths(data, path):
    """The strings around each place where PATH occurs in DATA."""
    needle = path.encode()
    found = []
    at = data.find(needle)
    while at != -1 and len(found) < 5:
        start = max(data.rfind(b"\0", 0, at) + 1, at - 100)
        end = data.find(b"\0", at)
        found.append(data[start:end if end != -1 else at + 200].decode(errors="replace"))
        at = data.find(needle, at + 1)
    return found


def main():
    source, build = sys.argv[1:3]
    for program in sys.argv[3:]:
        name = os.path.basename(program)
        run_path = subprocess.run(["patchelf", "--print-rpath", program], capture_output=True, text=True,
                                  check=True).stdout.strip()
        check(f"{name}'s run path is the build tree's copy of the runtime folder",
              run_path == os.path.join(build, "runtime", "lib"), run_path)
        with open(program, "rb") as f:
            data = f.read()
        # The run path is in the dynamic string table once; nothing else may name the folders.
        data = data.replace(run_path.encode() + b"\0", b"\0", 1)
        for what, path in (("the checkout", source), ("the build folder", build)):
            for form in sorted({path, os.path.realpath(path)}):
                found = named_paths(data, form)
                check(f"{name} names {what} ({form}) nowhere but its run path", not found, found)
    return report()


if __name__ == "__main__":
    sys.exit(main())
