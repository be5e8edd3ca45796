"""The README's Python example: shown as examples/hello.py holds it, and running as it says."""
import os
import pathlib
import re
import subprocess
import sys

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent
README = EXAMPLES.parent / "README.md"


def test_readme_shows_the_example_file():
    shown = re.search(r"`examples/hello\.py`[^\n]*\n\n```python\n(.*?)```", README.read_text(), re.S)
    assert shown, "README shows no examples/hello.py"
    assert shown.group(1) == (EXAMPLES / "hello.py").read_text()


def test_example_runs_on_the_default_machine(tmp_path):
    env = dict(os.environ, ZELK_STATE_DIR=str(tmp_path))
    env.pop("ZELK_MACHINE", None)
    run = subprocess.run([sys.executable, str(EXAMPLES / "hello.py")], env=env, cwd=str(tmp_path),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 3, run.stdout
    assert lines[0] == "pyzelk object corresponding to a BravaZelk-3 device with unit number 0"
    assert re.fullmatch(r"user memory: [1-9][0-9]* bytes", lines[1]), lines[1]
    assert lines[2] == "round trip: ok"
