#!/usr/bin/env python3
"""The copy .ci/run runs the suite from: a checkout as it stands (its commit,
staged and unstaged changes, new files, deletions) at a path over 100
characters with spaces in it, inside the checkout; a second run brings it up
to date and keeps its build and the files that did not change.
Usage: long_path_copy_test.py SOURCE_DIR"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, expect, report  # noqa: E402


def git(repo, *args):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.test", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@example.test", GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")
    return subprocess.run(["git", "-C", repo, *args], env=env, check=True, capture_output=True, text=True).stdout


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def files_under(root):
    found = set()
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d != ".git"]
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def copy_of(script, checkout):
    run = subprocess.run([script, checkout], capture_output=True, text=True, timeout=120)
    check("the copy is made", run.returncode == 0, run.stderr)
    return run.stdout.strip()


def main(source_dir):
    script = os.path.join(source_dir, ".ci", "long-path-copy")
    with tempfile.TemporaryDirectory(prefix="tavik-long-path-copy-") as checkout:
        git(checkout, "init", "-q")
        write(os.path.join(checkout, ".gitignore"), "/build/\n/build-*/\n")
        for name in ("kept.txt", "changed.txt", "deleted.txt", "removed.txt", "sub/inner.txt"):
            write(os.path.join(checkout, name), f"{name} as committed\n")
        git(checkout, "add", "-A")
        git(checkout, "commit", "-q", "-m", "first")
        write(os.path.join(checkout, "changed.txt"), "changed, not staged\n")
        write(os.path.join(checkout, "staged.txt"), "new and staged\n")
        git(checkout, "add", "staged.txt")
        write(os.path.join(checkout, "Bob's new file.txt"), "new, untracked\n")
        os.remove(os.path.join(checkout, "deleted.txt"))
        git(checkout, "rm", "-q", "removed.txt")
        write(os.path.join(checkout, "build", "object.o"), "the checkout's own build\n")

        copy = copy_of(script, checkout)
        check("its path is over 100 characters with a space", len(copy) > 100 and " " in copy, copy)
        check("it lies in the checkout's ignored build-long-path folder",
               copy.startswith(os.path.join(checkout, "build-long-path") + os.sep), copy)
        expected = {".gitignore", "kept.txt", "changed.txt", "sub/inner.txt", "staged.txt", "Bob's new file.txt"}
        expect("it holds the checkout as it stands, without its build", sorted(files_under(copy)), sorted(expected))
        for name in sorted(expected):
            expect(f"{name} reads as in the checkout", read(os.path.join(copy, name)),
                   read(os.path.join(checkout, name)))
        expect("its commit is the checkout's", git(copy, "rev-parse", "HEAD"), git(checkout, "rev-parse", "HEAD"))

        # The copy's build stays; a file that did not change is not rewritten.
        write(os.path.join(copy, "build", "object.o"), "the copy's build\n")
        kept_time = os.stat(os.path.join(copy, "kept.txt")).st_mtime_ns
        os.remove(os.path.join(checkout, "Bob's new file.txt"))
        write(os.path.join(checkout, "changed.txt"), "changed again\n")
        git(checkout, "add", "-A")
        git(checkout, "commit", "-q", "-m", "second")
        write(os.path.join(checkout, "sub", "inner.txt"), "changed after the commit\n")

        again = copy_of(script, checkout)
        expect("a second run uses the same copy", again, copy)
        expect("it follows the new commit", git(copy, "rev-parse", "HEAD"), git(checkout, "rev-parse", "HEAD"))
        check("a file gone from the checkout is gone from the copy",
              not os.path.exists(os.path.join(copy, "Bob's new file.txt")))
        expect("a committed change reaches it", read(os.path.join(copy, "changed.txt")), "changed again\n")
        expect("a change after the commit reaches it", read(os.path.join(copy, "sub", "inner.txt")),
               "changed after the commit\n")
        expect("its build stays", read(os.path.join(copy, "build", "object.o")), "the copy's build\n")
        expect("a file that did not change keeps its time", os.stat(os.path.join(copy, "kept.txt")).st_mtime_ns,
               kept_time)

    return report()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
