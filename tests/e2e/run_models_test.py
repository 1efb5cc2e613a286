#!/usr/bin/env python3
"""End-to-end test of what a new user's `scripts/run` and `cmake --install` fetch: the speaker
models (models/voiceprints) and the sentence-embedding model (models/embeddings) that the
program reads from its own folder, as a bundle would ship them. The files are generated
stand-ins served by a loopback HTTPS host, named by a table of their sizes and digests
(TAVIK_MODEL_TABLE, with the host's CA in TAVIK_MODEL_CA_FILE), as the pinned table names the
published files.

scripts/run runs from a checkout of its own (a folder with a space in its name) holding the real
scripts/run and download scripts, the real tavik-model-fetch and a copy of the real tavik, with
the dependency install and the build standing in as done (they are tested elsewhere, and the
real build tree must not receive models other tests would find beside its program):

1. offline (the table's host does not answer), scripts/run says in one line which folders it did
   not fetch and why, fetches nothing, and starts Tavik all the same;
2. with the host there, scripts/run fetches the four files into the program's models folder
   and starts Tavik, which reads them: both models report ready from their folder beside the
   program;
3. a second scripts/run asks the host nothing and starts again;
4. `cmake --install` of the real build into a fresh prefix fetches the same files beside the
   installed program, and the uninstall takes them away with the rest; an install whose build
   folder holds the models copies them from there without a request.

Usage: run_models_test.py <path of tavik> <path of tavik-model-fetch> <build folder>
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

from model_server import MODEL_FOLDER_SOURCES, serve_model_folders  # noqa: E402
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline  # noqa: E402

DEADLINE_S = 240
SOURCE = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
NO_DISPLAY_EXIT = 101
STAND_IN = "#!/usr/bin/env bash\n# The test's stand-in: {what}.\n{body}\n"


def make_checkout(work, tavik, fetcher):
    """A checkout whose scripts are the real ones, with the install of the dependencies and the
    build standing in as done; its build folder holds the real fetcher and a copy of the real
    program. Answers (the checkout, the program's folder in it)."""
    root = os.path.join(work, "a checkout")
    scripts = os.path.join(root, "scripts")
    os.makedirs(os.path.join(scripts, "lib"))
    for name in ("run", "download-voiceprints.sh", "download-embeddings.sh", "model-sources.tsv",
                 os.path.join("lib", "fetch-model-folder.sh")):
        shutil.copy2(os.path.join(SOURCE, "scripts", name), os.path.join(scripts, name))
    for name, what, body in (("install-deps.sh", "the dependencies are in place", "exit 0"),
                             ("build.sh", "the programs are built",
                              'echo "$TAVIK_BUILD_TARGETS" >> "$(dirname "$0")/../built-targets"')):
        path = os.path.join(scripts, name)
        with open(path, "w") as f:
            f.write(STAND_IN.format(what=what, body=body))
        os.chmod(path, 0o755)
    os.makedirs(os.path.join(root, "build", "model-fetch"))
    os.symlink(fetcher, os.path.join(root, "build", "model-fetch", "tavik-model-fetch"))
    program_dir = os.path.join(root, "build", "app", "shell")
    os.makedirs(program_dir)
    # The program reads its models beside the path it runs from: a link of its own, or a copy.
    try:
        os.link(tavik, os.path.join(program_dir, "tavik"))
    except OSError:
        shutil.copy2(tavik, os.path.join(program_dir, "tavik"))
    # The build tree's programs find the build's copy of the runtime folder by a run path
    # relative to themselves (build/runtime): the checkout's build has the real one.
    os.symlink(os.path.join(os.path.dirname(os.path.realpath(tavik)), "..", "..", "runtime"),
               os.path.join(root, "build", "runtime"))
    return root, program_dir


def run_script(root, env):
    """scripts/run without a display: the program it starts says so and ends."""
    done = subprocess.run([os.path.join(root, "scripts", "run")], env=env, capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stderr


def expect_models(what, program_dir, served):
    for (folder, name), data in served.items():
        path = os.path.join(program_dir, "models", folder, name)
        if not os.path.isfile(path):
            raise Failure(f"{what}: {path} is not there")
        with open(path, "rb") as f:
            if f.read() != data:
                raise Failure(f"{what}: {path} is not the file the host served")
    leftovers = sorted(n for n in os.listdir(os.path.join(program_dir, "models")) if n.startswith("."))
    expect(f"{what}: nothing staged is left", leftovers, [])
    print(f"ok: {what}: the four files are in {program_dir}/models")


def offline(root, program_dir, env, server):
    status, said = run_script(root, env)
    print(f"offline scripts/run said:\n{said}")
    expect("offline, scripts/run still starts the program (which finds no display)", status, NO_DISPLAY_EXIT)
    lines = [line for line in said.splitlines() if line.startswith("scripts/run:") or "models/" in line]
    expect("offline, one line says what was not fetched", len(lines), 1)
    expect("it names both folders and why", lines[0].startswith(
        "scripts/run: offline (cannot reach 127.0.0.1:1 (") and lines[0].endswith(
        "so models/voiceprints (speaker groups and voice names) and models/embeddings (search by meaning and "
        "library questions) were not fetched; Tavik starts without them, and scripts/run fetches them once the "
        "network is there"), True)
    expect("nothing was fetched or staged", os.path.exists(os.path.join(program_dir, "models")), False)
    expect("the loopback host was not asked", server.requests, [])


def online(tavik, root, program_dir, served, server):
    driver = tavik.open_app()
    for command, folder in (("voice_model_status", "voiceprints"), ("embedding_model_status", "embeddings")):
        status = call(driver, command, {}).get("ok") or {}
        expect(f"the started program reads models/{folder}", status.get("state"), "ready")
        if not status.get("path", "").startswith(os.path.join(program_dir, "models", folder)):
            raise Failure(f"{command} names {status.get('path')}, not the folder beside the program")
    tavik.quit_app()
    expect_models("scripts/run", program_dir, served)
    expect("the host was asked once for each file", sorted(server.requests),
           sorted(f"/models/{folder}/{name}" for folder, name in served))
    with open(os.path.join(root, "built-targets")) as f:
        expect("scripts/run built the program, its worker and the fetcher", f.read().splitlines()[-1].split(),
               ["tavik", "tavik-llm", "tavik-model-fetch"])


def second_start(root, env, server):
    asked = len(server.requests)
    status, said = run_script(root, env)
    expect("the second scripts/run starts the program", status, NO_DISPLAY_EXIT)
    expect("it asks the host nothing", len(server.requests), asked)
    for folder in MODEL_FOLDER_SOURCES:
        expect(f"it says models/{folder} is in place", f"models/{folder}: all 2 files in place" in said, True)


def install(build_dir, work, env, served, server, program_dir):
    prefix = os.path.join(work, "installed prefix")
    manifest = os.path.join(build_dir, "install_manifest_Unspecified.txt")
    done = subprocess.run(["cmake", "--install", build_dir, "--component", "Unspecified", "--prefix", prefix],
                          env=env, capture_output=True, text=True, timeout=180)
    if done.returncode != 0:
        raise Failure(f"cmake --install failed ({done.returncode}): {done.stderr}")
    expect_models("cmake --install", os.path.join(prefix, "bin"), served)
    with open(manifest) as f:
        listed = f.read().splitlines()
    for folder, name in served:
        expect(f"the manifest lists models/{folder}/{name}",
               os.path.join(prefix, "bin", "models", folder, name) in listed, True)
    removed = subprocess.run(["cmake", f"-DMANIFEST={manifest}", "-P", os.path.join(SOURCE, "cmake", "uninstall.cmake")],
                             capture_output=True, text=True, timeout=120)
    expect(f"the uninstall takes everything away ({removed.stderr.strip()})",
           (removed.returncode, os.path.exists(prefix)), (0, False))

    # A build whose program folder holds the models whole: the install copies them from there.
    asked = len(server.requests)
    copied = os.path.join(work, "copied prefix")
    done = subprocess.run(["cmake", f"-DFETCHER={os.path.join(work, 'no-fetcher')}",
                           f"-DTABLE={env['TAVIK_MODEL_TABLE']}", f"-DBUILT={program_dir}", "-DBIN=bin",
                           f"-DBUILD_DIR={work}", f"-DCMAKE_INSTALL_PREFIX={copied}",
                           "-P", os.path.join(SOURCE, "cmake", "install_models.cmake")],
                          env=env, capture_output=True, text=True, timeout=60)
    expect(f"the install of models from the build's folder ({done.stderr.strip()})", done.returncode, 0)
    expect_models("an install from a build that holds them", os.path.join(copied, "bin"), served)
    expect("it asks the host nothing", len(server.requests), asked)


def run(binary, fetcher, build_dir):
    tavik = TavikRun(binary)
    work = tavik.work
    root, program_dir = make_checkout(work, os.path.realpath(binary), os.path.realpath(fetcher))
    # The program WebKitWebDriver starts is scripts/run, which starts tavik with the driver's arguments.
    tavik.binary = os.path.join(root, "scripts", "run")
    unreachable = os.path.join(work, "unreachable.tsv")
    with open(unreachable, "w") as f:
        for folder, files in MODEL_FOLDER_SOURCES.items():
            for name, _ in files:
                f.write(f"{folder}\t{name}\thttps://127.0.0.1:1/models/{folder}/{name}\t100\t{'0' * 64}\tMIT\n")
    server, table, served = serve_model_folders(work)
    try:
        tavik.env.update({"TAVIK_MODEL_TABLE": table, "TAVIK_MODEL_CA_FILE": server.ca_file})
        # Without a display: the program scripts/run starts says so and ends.
        bare = dict(tavik.env)
        with tavik:
            offline(root, program_dir, dict(bare, TAVIK_MODEL_TABLE=unreachable), server)
            online(tavik, root, program_dir, served, server)
            second_start(root, bare, server)
            install(os.path.realpath(build_dir), work, bare, served, server, program_dir)
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2], sys.argv[3]), DEADLINE_S)
