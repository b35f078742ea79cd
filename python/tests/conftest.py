"""The fixtures `reader` and `kt904r_sim` come from the package's own plugin: installed, by its
entry point; from the source tree, by `-p orvelink.pytest_plugin`."""

from __future__ import annotations

from pathlib import Path

import pytest

from support import SOURCE


@pytest.fixture
def header_path() -> Path:
    return SOURCE / "orvelink.h"
