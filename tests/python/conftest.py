# SPDX-License-Identifier: Apache-2.0
"""The package under test is the one built: PYTHONPATH names its folder in the build tree."""
import os
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def examples():
    return ROOT / "examples"


@pytest.fixture
def work(tmp_path, monkeypatch):
    """An empty folder, the current one while the test runs."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def node():
    from shutil import which

    return os.environ.get("MORVALEN_NODE") or which("node")
