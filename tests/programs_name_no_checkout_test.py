#!/usr/bin/env python3
"""No program the install copies names the folders it was built in.

Usage: programs_name_no_checkout_test.py SOURCE_DIR BUILD_DIR RUNTIME_DIR PROGRAM...

Each PROGRAM (the build tree's tavik and tavik-llm, with their debug information) is read whole:
neither the checkout's path, the build folder's nor the private runtime folder's (in the builder's
home) may occur in it (its run path leads to the build tree's copy of the runtime folder from the
program's own folder, $ORIGIN/...); nor may any absolute path that ends in a folder or file
of the checkout (another checkout's, such as an object the compiler cache kept from a build
elsewhere), or in the build folder's name (a compile's working folder). The compiler writes the
paths it is given (__FILE__ in the project's code and in the headers it includes, such as OpenSSL's
free macros; the unity batches include each source by its absolute path; the debug information's
folders): the project's prefix maps name them ".", "build" and "runtime".
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, report  # noqa: E402


def strings(data):
    """The printable strings of DATA, as strings(1) finds them."""
    return [m.group().decode() for m in re.finditer(rb"[\x20-\x7e]{4,}", data)]


def names_a_checkout(text, source, build_name):
    """Whether TEXT holds an absolute path that ends in two or more steps of the checkout (a.b/c.d), or
    in the build folder's name, as a path of some checkout does."""
    for path in re.findall(r"(?:^|[\s\"'=(])(/[^\s\"'():;]+)", text):
        steps = [step for step in path.split("/") if step]
        if build_name and len(steps) > 1 and steps[-1] == build_name:
            return True
        for first in range(1, len(steps) - 1):
            if os.path.exists(os.path.join(source, *steps[first:])):
                return True
    return False


def main():
    source, build, runtime = sys.argv[1:4]
    relative_build = os.path.relpath(build, source)
    build_name = relative_build if "/" not in relative_build and relative_build != ".." else None
    for program in sys.argv[4:]:
        name = os.path.basename(program)
        run_path = subprocess.run(["patchelf", "--print-rpath", program], capture_output=True, text=True,
                                  check=True).stdout.strip()
        check(f"{name}'s run path leads from its folder to the build tree's copy of the runtime folder",
              run_path.startswith("$ORIGIN/") and os.path.realpath(run_path.replace(
                  "$ORIGIN", os.path.dirname(program), 1)) == os.path.realpath(os.path.join(build, "runtime", "lib")),
              run_path)
        with open(program, "rb") as f:
            data = f.read()
        found = strings(data)
        for what, path in (("the checkout", source), ("the build folder", build), ("the runtime folder", runtime)):
            for form in sorted({path, os.path.realpath(path)}):
                named = [text for text in found if form in text][:5]
                check(f"{name} names {what} ({form}) nowhere", not named, named)
        named = [text for text in found if names_a_checkout(text, source, build_name)][:5]
        check(f"{name} names no folder of another checkout or build", not named, named)
    return report()


if __name__ == "__main__":
    sys.exit(main())
