#!/usr/bin/env python3
"""Every program the build makes starts on the private runtime folder's loader.

Usage: programs_on_runtime_test.py BUILD_DIR RUNTIME_LIB_DIR

Walks the build tree for ELF executables and reads each one's program
interpreter (PT_INTERP). The programs whose engines the private folder
holds (Whisper and ONNX Runtime, the llama.cpp worker, the echo canceller
and the denoiser) must be among them, so a test of one of those engines
never runs on the system's C library by mistake.
"""
import os
import struct
import sys

ENGINE_PROGRAMS = {
    "tavik",
    "tavik-llm",
    "tavik_providers_local_tests",
    "tavik_llm_worker_tests",
    "tavik_denoise_tests",
    "tavik_voiceprints_tests",
    "tavik_finalize_tests",
}
PT_INTERP = 3


def interpreter(path):
    """The ELF program interpreter of path, '' for a static or non-ELF file."""
    with open(path, "rb") as f:
        head = f.read(64)
        if len(head) < 64 or head[:4] != b"\x7fELF" or head[4] != 2:
            return ""
        phoff, = struct.unpack_from("<Q", head, 32)
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        for i in range(phnum):
            f.seek(phoff + i * phentsize)
            p_type, _flags, p_offset, _vaddr, _paddr, p_filesz = struct.unpack("<IIQQQQ", f.read(40))
            if p_type == PT_INTERP:
                f.seek(p_offset)
                return f.read(p_filesz).rstrip(b"\0").decode()
    return ""


def main():
    build, runtime_lib = sys.argv[1], sys.argv[2]
    loader = os.path.join(runtime_lib, "ld-linux-x86-64.so.2")
    seen, wrong = set(), []
    for folder, dirs, files in os.walk(build):
        # CMake's compiler checks and the install test's patched copies are not the build's programs.
        dirs[:] = [d for d in dirs if d not in ("CMakeFiles", "install-test")]
        for name in files:
            path = os.path.join(folder, name)
            if not os.access(path, os.X_OK) or os.path.islink(path) or ".so" in name:
                continue
            interp = interpreter(path)
            if not interp:
                continue
            seen.add(name)
            if interp != loader:
                wrong.append(f"{os.path.relpath(path, build)} starts on {interp}")
    missing = sorted(ENGINE_PROGRAMS - seen)
    for line in wrong:
        print(line)
    if missing:
        print("programs not found in the build:", ", ".join(missing))
    if wrong or missing:
        return 1
    print(f"{len(seen)} programs start on {loader}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
