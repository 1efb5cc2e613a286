#!/usr/bin/env python3
"""exchange-folders.py NEW PATH

Puts the folder NEW at PATH in one step (renameat2 with RENAME_EXCHANGE): a
program that looks at PATH meanwhile finds the old folder or the new one,
never none, and a second copy doing the same at the same time finds PATH
whole too. Afterwards NEW holds what PATH held (nothing when PATH was not
there), for the caller to remove. On a file system that cannot exchange,
the old folder is moved to NEW and the new one to PATH, one right after
the other.
"""
import ctypes
import errno
import os
import sys

AT_FDCWD = -100
RENAME_NOREPLACE = 1
RENAME_EXCHANGE = 2


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    new, path = (os.fsencode(arg) for arg in sys.argv[1:])
    libc = ctypes.CDLL(None, use_errno=True)

    def rename(flags):
        if libc.renameat2(AT_FDCWD, new, AT_FDCWD, path, flags) == 0:
            return 0
        return ctypes.get_errno()

    while True:
        failed = rename(RENAME_EXCHANGE)
        if failed == 0:
            return 0
        if failed == errno.ENOENT and os.path.lexists(new):
            # Nothing at PATH yet: NEW goes there unless another copy got
            # there first, whose folder is then exchanged.
            failed = rename(RENAME_NOREPLACE)
            if failed == 0:
                return 0
            if failed == errno.EEXIST:
                continue
        if failed in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
            aside = new + b".old"
            if os.path.lexists(path):
                os.rename(path, aside)
            os.rename(new, path)
            if os.path.lexists(aside):
                os.rename(aside, new)
            return 0
        print(f"exchange-folders.py: cannot put {sys.argv[1]} at {sys.argv[2]}: {os.strerror(failed)}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
