#!/usr/bin/env python3
"""The private runtime folder's key follows what decides the folder's bytes, and nothing else.

Usage: runtime_key_test.py SOURCE_DIR

Copies the checkout's scripts/ into a folder of the test's own, makes one change there (or in the
tools on the PATH, or in the environment) per case, and compares the folder scripts/lib/runtime.sh
dir names with the one the unchanged copy names: the table's rows, the layout's and the recipe's
code, a patch the build applies, the versions of the build's tools and of the C library's headers
packages change it; comments, a patch the build does not apply, the lock's and the download's code
and the environment's build flags do not.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = None


def append(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text)


def change_first_row(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines(keepends=True)
    row = next(i for i, line in enumerate(lines) if line.strip() and not line.startswith("#"))
    lines[row] = lines[row].replace("\tnpm registry\t", "\tanother registry\t", 1)
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(lines)


def insert_after_first_line(path, text):
    with open(path, encoding="utf-8") as f:
        first, rest = f.read().split("\n", 1)
    with open(path, "w", encoding="utf-8") as f:
        f.write(first + "\n" + text + rest)


# (what changes, the change to the copy's scripts/ folder, whether the key stays)
SCRIPT_CASES = [
    ("a comment in the table", lambda s: append(f"{s}/runtime.tsv", "# a note on the rows\n"), True),
    ("a comment in the recipe", lambda s: insert_after_first_line(f"{s}/lib/runtime-build.sh", "  # a note\n"), True),
    ("a comment in the layout", lambda s: append(f"{s}/lib/runtime-layout.sh", "\n# a note\n"), True),
    ("the lock's code", lambda s: append(f"{s}/lib/runtime-lock.sh", "lock_note() { :; }\n"), True),
    ("the command line's code", lambda s: append(f"{s}/lib/runtime.sh", "true\n"), True),
    ("the download's code", lambda s: append(f"{s}/lib/runtime-fetch.sh", "fetch_note() { :; }\n"), True),
    ("a row of the table", lambda s: change_first_row(f"{s}/runtime.tsv"), False),
    ("the layout's code", lambda s: append(f"{s}/lib/runtime-layout.sh", "layout_note=1\n"), False),
    ("the recipe's code", lambda s: append(f"{s}/lib/runtime-build.sh", "recipe_note=1\n"), False),
    ("a patch", lambda s: append(f"{s}/lib/patches/ggml-barrier-sleeps.patch", " \n"), False),
    ("a new patch the build applies", lambda s: append(f"{s}/lib/patches/ggml-new.patch", "a change\n"), False),
    ("whisper.cpp's patch", lambda s: append(f"{s}/lib/patches/whisper-attach-threadpool.patch", " \n"), False),
    ("a new patch the build applies to whisper.cpp", lambda s: append(f"{s}/lib/patches/whisper-new.patch", "a change\n"), False),
    ("a patch the build does not apply", lambda s: append(f"{s}/lib/patches/notes.patch", "a note\n"), True),
]


def version_tool(version):
    """A tool whose --version's first line is VERSION."""
    return f"#!/bin/sh\necho '{version}'\n"


def dpkg_query_with(package, version):
    """dpkg-query as the system's, but with PACKAGE at VERSION (a point release's headers)."""
    return f"#!/bin/sh\n/usr/bin/dpkg-query \"$@\" | sed 's/^{package} .*/{package} {version}/'\n"


# (what changes, tools put first on the PATH (name: its script), or variables added to the
# environment, whether the key stays)
TOOL_CASES = [
    ("another cmake", {"cmake": version_tool("cmake version 9.9.9")}, {}, False),
    ("another gcc-12", {"gcc-12": version_tool("gcc-12 (Debian 12.9.9-1) 12.9.9")}, {}, False),
    ("another glslc", {"glslc": version_tool("shaderc v9999.9")}, {}, False),
    ("another libc6-dev", {"dpkg-query": dpkg_query_with("libc6-dev", "2.36-9+deb12u99")}, {}, False),
    ("another linux-libc-dev", {"dpkg-query": dpkg_query_with("linux-libc-dev", "6.1.999-1")}, {}, False),
    ("the environment's build flags", {}, {"CFLAGS": "-O0 -DTAINT", "CXXFLAGS": "-O0", "LDFLAGS": "-Wl,-O0",
                                           "DEB_CFLAGS_APPEND": "-O0", "DEB_BUILD_OPTIONS": "noopt"}, True),
]


class TheFoldersKey(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavik-runtime-key-")
        self.addCleanup(shutil.rmtree, self.work)

    def copy_of_scripts(self, name):
        root = os.path.join(self.work, name)
        shutil.copytree(os.path.join(SOURCE, "scripts"), os.path.join(root, "scripts"), symlinks=True)
        return root

    def folder(self, root, env=None):
        env = dict(env or os.environ)
        env.pop("TAVIK_RUNTIME_TABLE", None)
        env.pop("TAVIK_RUNTIME_RECIPE", None)
        env["TAVIK_RUNTIME_HOME"] = os.path.join(self.work, "runtime")
        said = subprocess.run([os.path.join(root, "scripts", "lib", "runtime.sh"), "dir"], env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(said.returncode, 0, said.stderr)
        return said.stdout.strip()

    def test_changes_to_the_scripts(self):
        unchanged = self.folder(self.copy_of_scripts("unchanged"))
        for what, change, stays in SCRIPT_CASES:
            with self.subTest(what):
                root = self.copy_of_scripts(what.replace(" ", "-").replace("'", ""))
                change(os.path.join(root, "scripts"))
                self.assertEqual(self.folder(root) == unchanged, stays,
                                 f"{what} {'changed' if stays else 'did not change'} the key")

    def test_changes_to_the_tools_and_the_environment(self):
        root = self.copy_of_scripts("unchanged")
        unchanged = self.folder(root)
        for what, tools, variables, stays in TOOL_CASES:
            with self.subTest(what):
                bin_dir = os.path.join(self.work, "bin-" + what.replace(" ", "-").replace("'", ""))
                os.makedirs(bin_dir)
                for tool, script in tools.items():
                    path = os.path.join(bin_dir, tool)
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(script)
                    os.chmod(path, 0o755)
                env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], **variables)
                self.assertEqual(self.folder(root, env) == unchanged, stays,
                                 f"{what} {'changed' if stays else 'did not change'} the key")


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
