"""The developer scripts' own logic: the Debian mirror that the environment is
made from is the one the machine's apt sources name."""

import pathlib
import subprocess
import textwrap

import pytest

APT_MIRROR = pathlib.Path(__file__).resolve().parents[2] / "tools" / "apt-mirror"

DEB822 = """
    Types: deb
    URIs: https://deb.nodesource.com/node_20.x
    Suites: nodistro
    Components: main

    Types: deb
    # http://snapshot.debian.org/archive/debian/20250520T000000Z
    URIs: http://deb.debian.org/debian-security
    Suites: bookworm-security
    Components: main

    Types: deb deb-src
    URIs: cdrom:/media http://mirror.example.org/debian
    Suites: bookworm bookworm-updates
    Components: main contrib
"""


@pytest.mark.parametrize("files, mirror", [
    ({"sources.list.d/debian.sources": DEB822}, "http://mirror.example.org/debian"),
    ({"sources.list": "# deb http://old.example.org/debian bookworm main\n"
                      "deb http://security.debian.org/ bookworm-security main\n"
                      "deb [arch=amd64 signed-by=/k.gpg] http://ftp.example.de/debian/ bookworm "
                      "contrib main\n",
      "sources.list.d/debian.sources": DEB822}, "http://ftp.example.de/debian/"),
    # A disabled stanza, another release and no sources at all: the default.
    ({"sources.list.d/a.sources": "Types: deb\nURIs: http://x.example.org/debian\n"
                                  "Suites: bookworm\nComponents: main\nEnabled: no\n"},
     "http://deb.debian.org/debian"),
    ({"sources.list": "deb http://y.example.org/debian trixie main\n"},
     "http://deb.debian.org/debian"),
    ({}, "http://deb.debian.org/debian"),
])
def test_the_mirror_is_the_apt_source_of_the_release(tmp_path, files, mirror):
    (tmp_path / "sources.list.d").mkdir()
    for name, text in files.items():
        (tmp_path / name).write_text(textwrap.dedent(text).lstrip())
    result = subprocess.run([str(APT_MIRROR), str(tmp_path), "bookworm"],
                            capture_output=True, text=True, check=True)
    assert result.stdout == mirror + "\n"
