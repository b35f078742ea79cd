"""Where the package finds liborvelink: ORVELINK_LIBRARY, the system's loader, beside the package."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict

import pytest

import orvelink

OPEN = "import orvelink, orvelink._library as l\ntry:\n    orvelink.Reader('/nonexistent')\nexcept Exception as e:\n" \
       "    print(type(e).__name__, e, l.loaded_from())\n"


def run(env: Dict[str, str], cwd: Path) -> str:
    done = subprocess.run([sys.executable, "-c", OPEN], env=env, cwd=cwd, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


@pytest.fixture
def package_copy(tmp_path: Path) -> Path:
    """The package alone in a directory of its own, away from any library beside it."""
    shutil.copytree(Path(orvelink.__file__).parent, tmp_path / "orvelink",
                    ignore=shutil.ignore_patterns("*.so*", "*.dll", "__pycache__"))
    return tmp_path


def test_library_variable_is_the_one_place_tried(package_copy: Path) -> None:
    env = dict(os.environ, PYTHONPATH=str(package_copy), ORVELINK_LIBRARY="/nonexistent/liborvelink.so.1")
    said = run(env, package_copy)
    assert said.startswith("LibraryError cannot load liborvelink; tried: /nonexistent/liborvelink.so.1 (")
    assert "liborvelink.so.1 (" in said and said.count("(") == 1


def test_beside_the_package_when_the_loader_has_none(package_copy: Path) -> None:
    built = os.environ.get("ORVELINK_LIBRARY")
    if not built:
        pytest.skip("ORVELINK_LIBRARY names no built library to copy")
    env = {k: v for k, v in os.environ.items() if k not in ("ORVELINK_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(package_copy)
    without = run(env, package_copy)
    if not without.startswith("LibraryError"):
        pytest.skip("the system's loader has a liborvelink: " + without)
    assert "tried: liborvelink.so.1 (" in without and str(package_copy / "orvelink" / "liborvelink.so.1") in without
    shutil.copy(built, package_copy / "orvelink" / "liborvelink.so.1")
    found = run(env, package_copy)
    assert found.startswith("NoDevice ") and found.endswith(str(package_copy / "orvelink" / "liborvelink.so.1"))
