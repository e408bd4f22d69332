"""The developer scripts' own logic: the Debian mirror that the environment is
made from is the one the machine's apt sources name."""

import pathlib
import subprocess
import textwrap

import pytest

APT_MIRROR = pathlib.Path(__file__).resolve().parents[2] / "tools" / "apt-mirror"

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
