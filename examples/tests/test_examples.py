"""The README's Python example, shown as examples/hello.py holds it and running as it says, and the README's bench machine."""
import json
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


def test_bench_machine_serves_the_plug_ins(tmp_path):
    """The README's bench: device 1 publishes the voltmeter's port and the technician's link,
    and the technician answers over it."""
    script = r'''
import json, os, socket
import pyzelk

p = pyzelk.Create()
assert p.Open(1), p.GetError()
assert str(p).endswith("BravaZelk-3A device with unit number 0"), str(p)
state = os.environ["ZELK_STATE_DIR"]
assert os.path.exists(os.path.join(state, "ports", "kiv1-voltmeter")), "no voltmeter port"
link = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
link.settimeout(60)
link.connect(os.path.join(state, "bench", "kiv1-technician"))
link.sendall(b"connect 0 0\nvolts 0\n")
replies = b""
while replies.count(b"\n") < 2:
    chunk = link.recv(200)
    assert chunk, "the link closed after " + repr(replies)
    replies += chunk
print(json.dumps(replies.decode().splitlines()))
p.Close()
'''
    env = dict(os.environ, ZELK_STATE_DIR=str(tmp_path), ZELK_MACHINE=str(EXAMPLES / "bench.xml"))
    run = subprocess.run([sys.executable, "-c", script], env=env, cwd=str(tmp_path),
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    replies = json.loads(run.stdout)
    assert replies[0] == "ok", replies
    assert re.fullmatch(r"ok -?[0-9.e+-]+", replies[1]), replies
