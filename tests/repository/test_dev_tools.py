"""The developer scripts' own logic: the Debian mirror that the environment is
made from is the one the machine's apt sources name, and commands of one clone
may build, stage and run at the same time."""

import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import tarnivex.interpreter._native as native

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
APT_MIRROR = TOOLS / "apt-mirror"

DEB822 = """
    Types: deb
    URIs: https://vendor.invalid/apt
    Suites: vendor
    Components: main

    Types: deb
    # http://snapshot.invalid/archive/debian/20250520T000000Z
    URIs: http://security.invalid/debian-security
    Suites: bookworm-security
    Components: main

    Types: deb deb-src
    URIs: cdrom:/media http://mirror.invalid/debian
    Suites: bookworm bookworm-updates
    Components: main contrib
"""


@pytest.mark.parametrize("files, output", [
    ({"sources.list.d/debian.sources": DEB822}, "http://mirror.invalid/debian\n"),
    ({"sources.list": "# deb http://old.invalid/debian bookworm main\n"
                      "deb http://security.invalid/ bookworm-security main\n"
                      "deb [arch=amd64 signed-by=/k.gpg] http://nearby.invalid/debian/ bookworm "
                      "contrib main\n",
      "sources.list.d/debian.sources": DEB822}, "http://nearby.invalid/debian/\n"),
    # A disabled stanza, another release and no sources at all: nothing, and
    # the environment is made from debootstrap's own default.
    ({"sources.list.d/a.sources": "Types: deb\nURIs: http://x.invalid/debian\n"
                                  "Suites: bookworm\nComponents: main\nEnabled: no\n"}, ""),
    ({"sources.list": "deb http://y.invalid/debian trixie main\n"}, ""),
    ({}, ""),
])
def test_the_mirror_is_the_apt_source_of_the_release(tmp_path, files, output):
    (tmp_path / "sources.list.d").mkdir()
    for name, text in files.items():
        (tmp_path / name).write_text(textwrap.dedent(text).lstrip())
    result = subprocess.run([str(APT_MIRROR), str(tmp_path), "bookworm"],
                            capture_output=True, text=True, check=True)
    assert result.stdout == output


# Stands in for the build tool in a scratch clone: a build of the folder takes
# a moment, and two builds of it at once are an error.
FAKE_CMAKE = """#!/bin/sh
[ "$1" = --build ] || exit 0
mkdir "$2/building" 2>/dev/null || { echo "cmake: $2 is being built already" >&2; exit 1; }
sleep 0.2
rmdir "$2/building"
"""
IMPORTS = "import tarnivex.modelling, tarnivex.interpreter.type_utils"


def scratch_clone(folder):
    """A clone of `tools/in-env` and the Python package with a build folder
    that holds the extension this suite runs, and the environment that runs it
    with a build tool that only checks for overlapping builds: the work tree
    and the build folder the suite runs from are left alone."""
    (folder / "tools").mkdir()
    shutil.copy2(TOOLS / "in-env", folder / "tools" / "in-env")
    shutil.copytree(TOOLS.parent / "python" / "tarnivex", folder / "python" / "tarnivex",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so"))
    build = folder / "build" / "scratch"
    build.mkdir(parents=True)
    (build / "build.ninja").touch()
    shutil.copy2(native.__file__, build)
    (folder / "bin").mkdir()
    (folder / "bin" / "cmake").write_text(FAKE_CMAKE)
    (folder / "bin" / "cmake").chmod(0o755)
    # The suite's own settings for the package's path and the sanitizer
    # runtime are left out: tools/in-env sets them for what it runs.
    env = {name: value for name, value in os.environ.items()
           if name not in ("PYTHONPATH", "LD_PRELOAD")}
    env.update(PATH=f"{folder / 'bin'}:{env['PATH']}", PYTHON=sys.executable,
               TARNIVEX_BUILD_DIR="build/scratch")
    return build, env


def test_commands_of_one_clone_build_stage_and_run_at_the_same_time(tmp_path):
    build, env = scratch_clone(tmp_path)

    def in_env(*args, **options):
        return subprocess.Popen([str(tmp_path / "tools" / "in-env"), *args], cwd=tmp_path,
                                env=env, text=True, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **options)

    def finish(command, **options):
        out, err = command.communicate(timeout=120, **options)
        return command.returncode, out, err

    def run_together(code, count=5):
        commands = [in_env("python", "-c", code) for _ in range(count)]
        # Each command succeeds, and staging says nothing.
        assert [finish(command) for command in commands] == [(0, "", "")] * count

    assert finish(in_env("build")) == (0, "", "")
    staged = os.path.realpath(build / "stage")
    run_together(IMPORTS)
    assert os.path.realpath(build / "stage") == staged  # nothing to stage again

    # A command that runs while the package is staged anew keeps a whole one.
    with in_env("python", "-c", "import sys, tarnivex.interpreter; print('ready', flush=True);"
                f"sys.stdin.readline(); {IMPORTS}", stdin=subprocess.PIPE) as running:
        assert running.stdout.readline() == "ready\n"
        # A new module and a newer extension: the first command to build stages.
        (tmp_path / "python" / "tarnivex" / "added_module.py").write_text("VALUE = 1\n")
        extension = next(build.glob("_native*.so"))
        newer = extension.stat().st_mtime_ns + 10**9
        os.utime(extension, ns=(newer, newer))
        run_together(f"{IMPORTS}, tarnivex.added_module")
        assert os.path.realpath(build / "stage") != staged
        assert finish(running, input="\n") == (0, "", "")
