"""The developer scripts' own logic: the Debian mirror that the environment is
made from is the one the machine's apt sources name; commands of one clone may
build, stage and run at the same time, each with the package it started with;
a command runs in the caller's folder with the clone's build, and a build
folder of this project configured for other paths is configured anew (another
project's is left alone); a clone builds at a path of odd characters; and how
tools/dev maps the caller's paths into its Debian root and says why one
cannot be reached.
Entering the root itself is checked on the host, by .ci/model-paths."""

import hashlib
import json
import os
import pathlib
import pkgutil
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

import tarnivex.interpreter._native as native

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
APT_MIRROR = TOOLS / "apt-mirror"
DEV = TOOLS / "dev"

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
    """A clone of the developer scripts and the Python package with a build
    folder that holds the extension this suite runs, and the environment that
    runs them with a build tool that only checks for overlapping builds: the
    work tree and the build folder the suite runs from are left alone."""
    (folder / "tools").mkdir(parents=True)
    for script in ("dev", "in-env"):
        shutil.copy2(TOOLS / script, folder / "tools" / script)
    shutil.copy2(TOOLS.parent / "CMakeLists.txt", folder)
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


def finish(command, **options):
    out, err = command.communicate(timeout=120, **options)
    return command.returncode, out, err


def test_commands_of_one_clone_build_stage_and_run_at_the_same_time(tmp_path):
    build, env = scratch_clone(tmp_path)

    def in_env(*args):
        return subprocess.Popen([str(tmp_path / "tools" / "in-env"), *args], cwd=tmp_path,
                                env=env, text=True, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run_together(code, count=5):
        commands = [in_env("python", "-c", code) for _ in range(count)]
        # Each command succeeds, and staging says nothing.
        assert [finish(command) for command in commands] == [(0, "", "")] * count

    assert finish(in_env("build")) == (0, "", "")
    staged = os.path.realpath(build / "stage")
    run_together(IMPORTS)
    assert os.path.realpath(build / "stage") == staged  # nothing to stage again
    # A new module and a newer extension: the first command to build stages.
    (tmp_path / "python" / "tarnivex" / "added_module.py").write_text("VALUE = 1\n")
    extension = next(build.glob("_native*.so"))
    newer = extension.stat().st_mtime_ns + 10**9
    os.utime(extension, ns=(newer, newer))
    run_together(f"{IMPORTS}, tarnivex.added_module")
    assert os.path.realpath(build / "stage") != staged


# Finds the tree that the stage link names and imports the package from it
# afresh, as a command started at that moment would, over and over until the
# stop file appears; then prints how often. A failure (no link, no whole
# package, a tree removed while it was being read) ends it with the traceback.
LINK_READER = """
import importlib, importlib.util, os, sys
stage, stop = sys.argv[1:]
count = 0
while not os.path.exists(stop):
    for name in [name for name in sys.modules if name.split(".")[0] == "tarnivex"]:
        del sys.modules[name]
    sys.path[:1] = [os.path.realpath(stage, strict=True)]
    sys.path_importer_cache.clear()
    importlib.invalidate_caches()
    import tarnivex.modelling
    assert importlib.util.find_spec("tarnivex.interpreter._native"), "no extension"
    count += 1
print(count)
"""

# What a command sees of the package: the tree on its path, the tree of the
# extension it finds and the package's modules.
VIEW = """
import importlib.util, json, os, pkgutil, tarnivex, tarnivex.modelling
extension = importlib.util.find_spec("tarnivex.interpreter._native").origin
print(json.dumps([os.path.dirname(tarnivex.__path__[0]),
                  os.path.dirname(os.path.dirname(os.path.dirname(extension))),
                  sorted(module.name for module in pkgutil.iter_modules(tarnivex.__path__))]))
"""

# A command that has imported only the package's top when it says where it
# runs from, waits for a line, and then loads the rest and runs a subprocess.
HOLDER = f"""
import os, subprocess, sys, tarnivex
print(os.path.dirname(tarnivex.__path__[0]), flush=True)
sys.stdin.readline()
{VIEW}
sys.stdout.flush()
subprocess.run([sys.executable, "-c", {VIEW!r}], check=True)
"""


def test_a_command_keeps_its_package_while_others_switch_the_stage(tmp_path):
    """Commands started before and between switches of the stage (a newer
    extension, a new module) each run to their end with the tree they started
    with, their subprocesses too, while a reader of the link finds a whole
    package at every moment; once nothing holds them, the trees are cleaned
    up."""
    build, env = scratch_clone(tmp_path)
    package = tmp_path / "python" / "tarnivex"
    extension = next(build.glob("_native*.so"))

    def in_env(*args, **options):
        return subprocess.Popen([str(tmp_path / "tools" / "in-env"), *args], cwd=tmp_path,
                                env=env, text=True, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **options)

    def switch(change):
        if change == "extension":
            newer = extension.stat().st_mtime_ns + 10**9
            os.utime(extension, ns=(newer, newer))
        else:
            (package / f"{change}.py").write_text("VALUE = 1\n")
        assert finish(in_env("build")) == (0, "", "")

    def trees():
        return sorted(str(tree) for tree in (build / "stages").iterdir())

    assert finish(in_env("build")) == (0, "", "")
    stop = tmp_path / "stop"
    reader = subprocess.Popen([sys.executable, "-c", LINK_READER, str(build / "stage"), str(stop)],
                              env=env, text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    holders, expected = [], []
    try:
        # Each holder's tree is replaced by the next switch, and the first
        # ones' are older still when the holders finish.
        for change in [None, "extension", "added_module", "extension"]:
            if change:
                switch(change)
            if len(holders) < 3:
                tree = os.path.realpath(build / "stage")
                holder = in_env("python", "-c", HOLDER, stdin=subprocess.PIPE)
                assert holder.stdout.readline() == f"{tree}\n"
                holders.append(holder)
                modules = sorted(module.name for module in pkgutil.iter_modules([package]))
                expected.append([tree, tree, modules])
        for holder, view in zip(holders, expected):
            code, out, err = finish(holder, input="\n")
            assert (code, err) == (0, "")
            assert [json.loads(line) for line in out.splitlines()] == [view, view]
    finally:
        for holder in holders:
            holder.kill()
        stop.touch()
        code, out, err = finish(reader)
    assert (code, err) == (0, "")
    assert int(out) > 10
    # With no command holding them, a switch leaves the new tree and the one it
    # replaced.
    replaced = os.path.realpath(build / "stage")
    switch("extension")
    assert trees() == sorted([replaced, os.path.realpath(build / "stage")])


MODEL = """
def twice(x: int) -> int:
    return 2 * x
"""
WHERE = ("import os, tarnivex; "
         "print(os.getcwd(), os.path.dirname(os.path.dirname(tarnivex.__path__[0])))")


def test_a_command_runs_in_the_callers_folder_with_the_clones_build(tmp_path):
    """Paths on a command line mean what they mean in the caller's folder,
    wherever the model is kept; the build stays the clone's, a relative build
    folder is taken from the clone's top folder (`..` too), and an absolute one
    may be anywhere."""
    clone = tmp_path / "clone"
    build, env = scratch_clone(clone)
    models = tmp_path / "models"
    (models / "sub").mkdir(parents=True)
    (models / "sub" / "mymodel.py").write_text(MODEL)
    elsewhere = tmp_path / "builds" / "mine"
    shutil.copytree(build, elsewhere)

    # The script reached through a link of the user's finds its clone all the same.
    link = tmp_path / "bin" / "dev"
    link.parent.mkdir()
    link.symlink_to(clone / "tools" / "dev")

    def dev(folder, *args, build_dir="build/scratch", program=clone / "tools" / "dev"):
        result = subprocess.run([str(program), *args], cwd=folder,
                                env={**env, "TARNIVEX_BUILD_DIR": build_dir},
                                capture_output=True, text=True, timeout=120)
        assert (result.returncode, result.stderr) == (0, "")
        return result.stdout

    for folder, path in [(models, "sub/mymodel.py"), (models / "sub", "mymodel.py"),
                         (clone, str(models / "sub" / "mymodel.py")),
                         (clone, "../models/sub/mymodel.py"),
                         (clone / "tools", "../../models/sub/mymodel.py")]:
        assert dev(folder, "python", "-m", "tarnivex", path).startswith(
            "Instructions for function 'twice$Int':")
    assert dev(models, "run", "sh", "-c", "pwd; cat sub/mymodel.py") == f"{models}\n{MODEL}"
    assert dev(models, "python", "-m", "tarnivex", "sub/mymodel.py", program=link).startswith(
        "Instructions for function 'twice$Int':")
    for build_dir, stages in [("build/scratch", build), (str(build), build),
                              (str(elsewhere), elsewhere), ("../builds/mine", elsewhere)]:
        assert dev(models, "python", "-c", WHERE, build_dir=build_dir) == f"{models} {stages / 'stages'}\n"


CACHE = ("CMAKE_PROJECT_NAME:STATIC={project}\nCMAKE_CACHEFILE_DIR:INTERNAL={cache}\n"
         "CMAKE_HOME_DIRECTORY:INTERNAL={source}\n")
OWN_PROJECT = "tarnivex_interpreter"


@pytest.mark.parametrize("source, cache, project, outcome", [
    ("{clone}", "{clone}/build/scratch", OWN_PROJECT, "kept"),
    # The same folders through a link.
    ("{link}", "{link}/build/scratch", OWN_PROJECT, "kept"),
    # The Debian root of tools/dev showed every clone at /src.
    ("/src", "/src/build/scratch", OWN_PROJECT, "anew"),
    ("{clone}", "{clone}/build/moved", OWN_PROJECT, "anew"),
    # Another project's build folder, or one that names no project, is left
    # as it is.
    ("/srv/other", "{clone}/build/scratch", "other_project", "refused"),
    ("/src", "/src/build/scratch", "", "refused"),
])
def test_a_build_folder_configured_for_other_folders_is_configured_anew(tmp_path, source,
                                                                        cache, project, outcome):
    clone = tmp_path / "clone"
    build, env = scratch_clone(clone)
    (tmp_path / "link").symlink_to(clone)
    source, cache = (text.format(clone=clone, link=tmp_path / "link") for text in (source, cache))
    (build / "CMakeCache.txt").write_text(CACHE.format(source=source, cache=cache,
                                                       project=project))
    (build / "CMakeFiles").mkdir()
    before = sorted(build.iterdir())
    # pytest's rewritten test module, kept under the path it was read at.
    rewritten = clone / "tests" / "__pycache__" / "test_x.cpython-314-pytest-9.1.1.pyc"
    rewritten.parent.mkdir(parents=True)
    rewritten.write_bytes(b"")
    code, out, err = finish(subprocess.Popen([str(clone / "tools" / "in-env"), "build"],
                                             cwd=clone, env=env, text=True,
                                             stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    assert (code, out) == (2 if outcome == "refused" else 0, "")
    if outcome == "anew":
        assert err == (f"in-env: configuring build/scratch anew: it was configured as {cache} "
                       f"for the sources in {source}\n"
                       "in-env: configuring build/scratch (RelWithDebInfo)\n")
        assert not (build / "CMakeCache.txt").exists()
    elif outcome == "refused":
        assert err == (f"in-env: build/scratch holds another project's build, left as it is "
                       f"(CMake project '{project}', configured as {cache} for the sources in "
                       f"{source}): set TARNIVEX_BUILD_DIR to another folder\n")
        assert sorted(build.iterdir()) == before  # nothing made, nothing deleted
    else:
        assert err == ""
        assert (build / "CMakeCache.txt").exists()
    assert rewritten.exists() != (outcome == "anew")


# Stands in for the build tool: keeps what ccache reads from its setting of
# the base folder, in the build folder.
CCACHE_CMAKE = """#!/bin/sh
[ "$1" = --build ] || exit 0
CCACHE_CONFIGPATH=/dev/null ccache -k base_dir >"$2/base_dir"
"""


@pytest.mark.skipif(shutil.which("ccache") is None, reason="builds use ccache where it is")
@pytest.mark.parametrize("folder, build_dir, result", [
    ("a$d", "build/scratch", "{clone}\n"),
    ("it's \"$HOME\" $$ `x` \\ $", "build/scratch", "{clone}\n"),
    # ccache splits its base folders at ':', so a clone whose path has one
    # shares no objects; PYTHONPATH would split the staged tree's path.
    ("a:b", "{tmp}/builds/scratch", "\n"),
    ("a:b", "build/scratch", "in-env: cannot build in {clone}/build/scratch: PYTHONPATH, which "
                             "names the package staged there, splits paths at ':'; set "
                             "TARNIVEX_BUILD_DIR to a folder whose path has none\n"),
], ids=["dollar", "quotes and dollars", "colon, built elsewhere", "colon"])
def test_a_clone_at_a_path_of_odd_characters_builds_and_runs(tmp_path, folder, build_dir, result):
    clone = tmp_path / folder / "clone"
    build, env = scratch_clone(clone)
    # Beside the clone: a ':' in a folder's path would split PATH too.
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "cmake").write_text(CCACHE_CMAKE)
    (tmp_path / "bin" / "cmake").chmod(0o755)
    env["PATH"] = f"{tmp_path / 'bin'}:{env['PATH']}"
    build_dir, result = (text.format(tmp=tmp_path, clone=clone) for text in (build_dir, result))
    if build_dir != "build/scratch":
        pathlib.Path(build_dir).parent.mkdir()
        build.rename(build_dir)
    code, out, err = finish(subprocess.Popen(
        [str(clone / "tools" / "in-env"), "python", "-c", IMPORTS], cwd=clone,
        env={**env, "TARNIVEX_BUILD_DIR": build_dir}, text=True, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE))
    if result.startswith("in-env: "):
        assert (code, out, err) == (2, "", result)
    else:
        assert (code, out, err) == (0, "", "")
        assert (clone / build_dir / "base_dir").read_text() == result


def sourced_dev(clone, folder, *command):
    """Runs `command`, a function of tools/dev, with the script sourced as the
    clone's, in `folder` entered by that path (links and all); the Debian
    root's view is that of this machine's top-level folders."""
    script = 'source "$1"; here=$2; root_view; cd -- "$3"; shift 3; "$@"'
    return subprocess.run(["bash", "-c", script, "bash", str(DEV), str(clone), str(folder),
                           *command], capture_output=True, text=True, timeout=60)


@pytest.fixture
def layout(tmp_path):
    """Folders on both sides of what the Debian root shares: under /tmp, which
    it shares, a models folder beside a clone; under /var, its own, another
    clone (held at /src) and a link back to a model. Paths in the tests name
    them as {tmp} and {var}."""
    var = pathlib.Path(tempfile.mkdtemp(dir="/var/tmp"))
    for clone in (tmp_path, var):
        (clone / "clone" / "examples").mkdir(parents=True)
    (tmp_path / "models").mkdir()
    (tmp_path / "models" / "my.py").write_text(MODEL)
    (tmp_path / "models" / "to_etc").symlink_to("/etc/passwd")
    (var / "back").symlink_to(tmp_path / "models" / "my.py")
    (tmp_path / "models" / "via_var").symlink_to(var / "back")
    (var / "alias").symlink_to(tmp_path / "models")
    (tmp_path / "clone" / "linked").symlink_to(var)
    yield lambda text: text.format(tmp=tmp_path, var=var)
    shutil.rmtree(var)


OWN = "commands run in a Debian root that has its own"


@pytest.mark.parametrize("clone, folder, path, reason", [
    ("{tmp}/clone", "{tmp}/clone", "../models/my.py", None),
    ("{tmp}/clone", "{tmp}/clone/examples", "../../models/my.py", None),
    ("{tmp}/clone", "{tmp}/models", "/etc/passwd", f"{OWN} /etc"),
    ("{tmp}/clone", "{tmp}/models", "to_etc", f"{OWN} /etc"),
    # The host finds the file in /tmp, but through a link in /var.
    ("{tmp}/clone", "{tmp}/models", "via_var", f"{OWN} /var"),
    ("{var}/clone", "{var}/clone/examples", "../examples", None),
    ("{var}/clone", "{var}/clone/examples", "../../back", f"{OWN} /var"),
    ("{var}/clone", "{tmp}/models", "/src/my.py",
     "the Debian root that commands run in holds the clone at /src"),
])
def test_the_reason_names_a_folder_that_the_root_does_not_share(layout, clone, folder, path,
                                                                reason):
    results = [sourced_dev(layout(clone), layout(folder), *command)
               for command in (["unshared_top", path], ["unreachable_reason", path, "keep it"])]
    assert [(result.returncode, result.stderr) for result in results] == [(0, "")] * 2
    top, said = results[0].stdout.rstrip("\n"), results[1].stdout
    if reason is None:
        assert top == ""
        return
    named, shared = said.split("; keep it under ")
    assert named == reason
    assert f"/{top}" in reason and f"/{top}" not in re.split(", | or ", shared)


@pytest.mark.parametrize("clone, folder, command, output", [
    ("{tmp}/clone", "{tmp}/clone/examples", ["caller_folder"], "{tmp}/clone/examples"),
    ("{var}/clone", "{var}/clone/examples", ["caller_folder"], "/src/examples"),
    # Entered through a link in /var: the root enters the folder it leads to.
    ("{tmp}/clone", "{var}/alias", ["caller_folder"], "{tmp}/models"),
    ("{tmp}/clone", "{tmp}", ["root_build_dir", "build/x"], "build/x"),
    ("{tmp}/clone", "{tmp}", ["root_build_dir", "../builds/x"], "{tmp}/builds/x"),
    ("{tmp}/clone", "{tmp}", ["root_build_dir", "{tmp}/clone/build/../build/y"], "build/y"),
    ("{var}/clone", "{tmp}", ["root_build_dir", "{tmp}/builds/x"], "{tmp}/builds/x"),
    ("{tmp}/clone", "{tmp}", ["root_build_dir", "linked/build"],
     "cannot reach the build folder {var}/build"),
    ("{var}/clone", "{tmp}", ["root_build_dir", "../builds/x"],
     "cannot reach the build folder {var}/builds/x"),
])
def test_the_root_is_given_the_callers_folder_and_the_build_folder(layout, clone, folder, command,
                                                                   output):
    result = sourced_dev(layout(clone), layout(folder), *map(layout, command))
    if output.startswith("cannot reach"):
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr.startswith(f"tools/dev: {layout(output)} (TARNIVEX_BUILD_DIR): "
                                        f"{OWN} /var; keep it under ")
    else:
        assert (result.returncode, result.stdout, result.stderr) == (0, f"{layout(output)}\n", "")


@pytest.mark.parametrize("folder_of, argument, file_of, output", [
    ("models", "my.py", "my.py", (0, "ran\n", "")),
    # The root's file of that path is another one (as the root's /etc/os-release is).
    ("models", "my.py", "other.py", (2, "", "argument\n")),
    ("models", "gone.py", "my.py", (2, "", "argument\n")),
    (".", "my.py", "my.py", (2, "", "folder\n")),
])
def test_the_root_side_runs_a_command_only_where_its_paths_are_the_hosts(tmp_path, folder_of,
                                                                        argument, file_of, output):
    models = tmp_path / "models"
    models.mkdir()
    for name in ("my.py", "other.py"):
        (models / name).write_text(MODEL)

    def identity(path):
        status = os.stat(path)
        return f"{status.st_dev}:{status.st_ino}"

    result = subprocess.run(
        ["bash", "-c", 'source "$1"; shift; exec sh -c "$enter" sh "$@"', "bash", str(DEV),
         str(models), identity(tmp_path / folder_of), "folder",
         "1", argument, identity(models / file_of), "argument", "echo", "ran"],
        capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == output


# Stands in for unshare: the kernel refuses a user namespace, with unshare's
# own line, when REFUSE is set.
FAKE_UNSHARE = """#!/bin/sh
[ -z "$REFUSE" ] && exit 0
echo "unshare: unshare failed: Operation not permitted" >&2
exit 1
"""
# Runs ensure_user_root as the user alice (of the id $2) on a machine laid
# out in the folder $1, and prints the root it settles on and whether it is
# the user's own or root's, borrowed.
SETTLE = """
source "$1"; shift
uid=$2 user_name=alice owner_suffix=-uid1001 root_base=$1/cache system_cache=$1/system
proc_sys=$1/proc subuid_file=$1/subuid subgid_file=$1/subgid PATH=$1/bin
root=$(root_of "$root_packages")
ensure_user_root
[ -n "${borrowed:-}" ] && echo "$root borrowed" || echo "$root own"
"""
KERNEL = "the kernel refuses alice a user namespace"
NO_TOOLS = "the packages mmdebstrap and uidmap, which the root is made with, are not installed"
SUBIDS = "alice has no subordinate user and group ids"
AS_ROOT = "tools/dev run as root (sudo tools/dev ...)"
FIRST_RUN = "a first run with root rights, sudo tools/dev env, which makes root's root"


@pytest.mark.parametrize("refuse, proc, tools, subids, roots, outcome", [
    # What keeps the user from making a root and from entering one, all of it.
    ("yes", {"user/max_user_namespaces": "0"}, ["mmdebstrap", "newuidmap", "newgidmap"],
     ("alice:100000:65536", "alice:100000:65536"), [],
     (["user.max_user_namespaces is 0"], AS_ROOT)),
    ("", {}, [], ("", ""), [], ([NO_TOOLS, SUBIDS], FIRST_RUN)),
    # Group ids given as none, and a tool of the two missing.
    ("", {}, ["newuidmap", "newgidmap"], ("alice:100000:65536", "alice:100000:0"), [],
     (["the package mmdebstrap, which", SUBIDS], FIRST_RUN)),
    # Root's root of the same packages, which the user cannot make: entered,
    # but only once it is complete.
    ("", {}, [], ("", ""), ["system"], "{system} borrowed"),
    ("", {}, [], ("", ""), ["system-incomplete"], ([NO_TOOLS, SUBIDS], FIRST_RUN)),
    # The user's own root: entered while the kernel lets the user in.
    ("", {}, [], ("", ""), ["own", "system"], "{own} own"),
    ("yes", {"kernel/unprivileged_userns_clone": "0"}, [], ("", ""), ["own"],
     (["kernel.unprivileged_userns_clone is 0"], AS_ROOT)),
    ("yes", {"user/max_user_namespaces": "100"}, [], ("", ""), ["own"],
     ([f"{KERNEL} in which to mount folders (unshare: unshare failed: Operation not permitted)"],
      AS_ROOT)),
])
def test_a_user_who_cannot_make_a_root_is_told_why_before_anything_is_made(
        tmp_path, refuse, proc, tools, subids, roots, outcome):
    """Without root rights a root is made with mmdebstrap in a user namespace
    that maps the user's subordinate ids, and entered in one where the user
    is root; where that cannot be, root's root is entered, and where there is
    none either, one message says every reason and what works instead."""
    fake_bin = tmp_path / "bin"
    fake_bin.mkdir()
    for tool in ("awk", "cat", "cut", "head", "sed", "sha256sum", "stat"):
        (fake_bin / tool).symlink_to(shutil.which(tool))
    for tool in ["unshare", *tools]:
        (fake_bin / tool).write_text(FAKE_UNSHARE)
        (fake_bin / tool).chmod(0o755)
    for name, value in proc.items():
        (tmp_path / "proc" / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / "proc" / name).write_text(value + "\n")
    for name, line in zip(("subuid", "subgid"), subids):
        (tmp_path / name).write_text(f"bob:165536:65536\n{line}\n")
    packages = subprocess.run(["bash", "-c", 'source "$1"; printf %s "$root_packages"', "bash",
                               str(DEV)], capture_output=True, text=True, check=True).stdout
    name = "root-" + hashlib.sha256(packages.encode()).hexdigest()[:16]
    folders = {"own": tmp_path / "cache" / f"{name}-uid1001", "system": tmp_path / "system" / name}
    for root in roots:
        folder = folders[root.split("-")[0]]
        folder.mkdir(parents=True)
        if not root.endswith("incomplete"):
            (folder / ".complete").touch()
    result = subprocess.run(["bash", "-c", SETTLE, "bash", str(DEV), str(tmp_path),
                             str(os.getuid())], env={**os.environ, "REFUSE": refuse},
                            capture_output=True, text=True, timeout=60)
    if isinstance(outcome, str):
        assert (result.returncode, result.stdout, result.stderr) == (
            0, outcome.format(**folders) + "\n", "")
        return
    reasons, way_out = outcome
    lines = result.stderr.splitlines()
    assert (result.returncode, result.stdout) == (1, "")
    assert lines[0].startswith("tools/dev: there is no python3.14 with NumPy, nanobind, pytest, "
                               "Hypothesis and scikit-build-core here, and alice ")
    said = lines[1:lines.index("Any one of these works instead:")]
    assert len(said) == len(reasons)
    assert all(line.startswith("  - ") and reason in line for line, reason in zip(said, reasons))
    assert lines[-1].startswith(f"  - {way_out}")
    if "own" not in roots:
        assert not (tmp_path / "cache").exists()  # nothing was made


def test_a_root_of_another_owner_is_not_entered(tmp_path):
    """A root in the cache folder that is not the user's own (another user
    may write there) is refused before anything runs in it."""
    script = 'source "$1"; uid=1001 user_name=alice root=$2; refuse_foreign_root'
    result = subprocess.run(["bash", "-c", script, "bash", str(DEV), str(tmp_path)],
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith(f"tools/dev: {tmp_path} belongs to the user of id "
                                    f"{os.getuid()}, not to alice, and commands run only in a "
                                    "root of one's own")


# Stands in for Python in the benchmark's environment: making a virtual
# environment takes a moment, and two of one folder at once are an error.
FAKE_PYTHON = """#!/bin/sh
case "$1 $2" in
    "-m venv")
        for folder; do :; done
        mkdir "$folder.making" 2>/dev/null || { echo "python: $folder is being made already" >&2; exit 1; }
        sleep 1
        mkdir -p "$folder/bin" && cp "$0" "$folder/bin/python"
        rmdir "$folder.making"
        ;;
    "-c import numba") ;;
    *) echo "$*" ;;
esac
"""


def test_two_benchmark_runs_at_once_make_one_environment(tmp_path):
    build, env = scratch_clone(tmp_path)
    build.rename(tmp_path / "build" / "bench")
    (tmp_path / "bin" / "python").write_text(FAKE_PYTHON)
    (tmp_path / "bin" / "python").chmod(0o755)
    env["PYTHON"] = str(tmp_path / "bin" / "python")
    runs = [subprocess.Popen([str(tmp_path / "tools" / "in-env"), "bench-venv", "--no-peer"],
                             cwd=tmp_path, env=env, text=True, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE) for _ in range(2)]
    assert [finish(run) for run in runs] == [(0, "bench/compile_speed.py --no-peer\n", "")] * 2
