"""What the package's tests share: pytest run in a process of its own, and process checks."""

from __future__ import annotations

import subprocess
import sys
import time
from importlib import metadata
from pathlib import Path
from typing import List

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent


def plugin_installed() -> bool:
    """Whether the package's entry point is installed (the wheel's run), not only its source."""
    points = metadata.entry_points()
    group = points.select(group="pytest11") if hasattr(points, "select") else points.get("pytest11", [])
    return any(point.name == "orvelink" for point in group)


def inner_pytest(*args: str) -> List[str]:
    """pytest in a process of its own, with the plugin loaded as this run has it."""
    command = [sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-q"]
    if not plugin_installed():
        command += ["-p", "orvelink.pytest_plugin"]
    return command + list(args)


def run_pytest(directory: Path, *args: str, timeout: float = 60) -> "subprocess.CompletedProcess[str]":
    """pytest_command run on the test files in directory."""
    return subprocess.run(inner_pytest(*args), cwd=directory, capture_output=True, text=True, timeout=timeout)


def ended(pid: int, within: float = 5.0) -> bool:
    """Whether the process has exited (gone, or a zombie nobody has reaped yet)."""
    deadline = time.monotonic() + within
    while True:
        try:
            state = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return True
        if state in ("Z", "X"):
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


def write_tests(directory: Path, text: str, name: str = "test_inner.py") -> Path:
    path = directory / name
    path.write_text(text)
    return path
