"""python3 -m kpz loads only what its sources need: a run over local files
loads no network library (aiohttp, botocore, Dask ...), a run over http(s)://
loads aiohttp but not botocore, a run over s3:// botocore without pyOpenSSL;
the store is resolved once. Each run is python3 -m kpz itself (runpy, as -m
runs it) in a fresh interpreter, whose modules are then listed. Its end
skips the interpreter's teardown, not its statuses, output or atexit
handlers."""

import json
import os
import socket
import subprocess
import sys

import pytest

# Loaded by python3 -m kpz only for the sources that need them.
NETWORK = ("aiohttp", "yarl", "multidict", "botocore", "requests", "urllib3", "dask",
           "distributed", "fsspec")

_AS_MAIN = r"""
import json, runpy, sys
report, args = sys.argv[1], sys.argv[2:]
sys.argv = ["kpz"] + args
status = 0
try:
    runpy.run_module("kpz", run_name="__main__", alter_sys=True)
except SystemExit as e:
    status = e.code
with open(report, "w") as f:
    json.dump({"status": status, "modules": sorted(sys.modules)}, f)
"""


def _run(tmp_path, *args, env=None):
    """(exit status, top-level modules loaded, stdout, stderr) of python3 -m
    kpz ARGS."""
    report = tmp_path / "modules.json"
    done = subprocess.run([sys.executable, "-c", _AS_MAIN, str(report), *args],
                          capture_output=True, text=True, timeout=120, env=env)
    got = json.loads(report.read_text())
    return got["status"], {m.split(".")[0] for m in got["modules"]}, done.stdout, done.stderr


def _s3_env(port: int) -> dict:
    """Keys in the environment, a store on 127.0.0.1:`port`, no profile
    files, no instance role."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    env.update({"AWS_ACCESS_KEY_ID": "AKIAIOSFODNN7EXAMPLE", "AWS_SECRET_ACCESS_KEY": "secret",
                "AWS_ENDPOINT_URL": "http://127.0.0.1:%d" % port,
                "AWS_EC2_METADATA_DISABLED": "true", "AWS_CONFIG_FILE": "/nonexistent",
                "AWS_SHARED_CREDENTIALS_FILE": "/nonexistent"})
    return env


def _closed_port() -> int:
    """A port of 127.0.0.1 where nothing listens (bound, then let go)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_a_local_run_loads_no_network_library(sample, tmp_path):
    status, modules, out, err = _run(tmp_path, "preview", str(sample), "-o",
                                     str(tmp_path / "out"))
    assert status in (0, None), err
    assert out.startswith("wrote ") and (tmp_path / "out" / "sample.preview.jpg").is_file()
    assert "kpz" in modules
    assert not modules & set(NETWORK), sorted(modules & set(NETWORK))


def test_help_loads_no_network_library(tmp_path):
    status, modules, out, err = _run(tmp_path, "--help")
    assert status == 0 and "s3://" in out, err
    assert not modules & set(NETWORK), sorted(modules & set(NETWORK))


def test_an_http_run_loads_aiohttp_but_not_botocore(tmp_path):
    url = "http://127.0.0.1:%d/a.kpz" % _closed_port()
    status, modules, out, err = _run(tmp_path, "preview", "--tries", "1", url, "-o",
                                     str(tmp_path / "out"))
    assert status == 1 and "connection refused" in err, err
    assert "aiohttp" in modules
    assert not modules & {"botocore", "requests", "urllib3", "dask", "distributed",
                          "fsspec"}, sorted(modules)


def test_an_s3_run_loads_botocore_without_pyopenssl(tmp_path):
    status, modules, out, err = _run(tmp_path, "preview", "--tries", "1", "s3://b/raw/a.kpz",
                                     "-o", str(tmp_path / "out"), env=_s3_env(_closed_port()))
    assert status == 1 and "connection refused" in err, err
    assert {"aiohttp", "botocore"} <= modules
    assert not modules & {"OpenSSL", "cryptography", "dask", "distributed", "fsspec"}, \
        sorted(modules)


_IMPORT_BOTOCORE = r"""
import sys
if sys.argv[1] == "loaded":
    import urllib3.contrib.pyopenssl
from kpz import _s3
_s3.import_botocore(lean=sys.argv[2] == "lean")
import botocore.httpsession, urllib3.util.ssl_
had = "OpenSSL" in sys.modules
import urllib3.contrib.pyopenssl  # importable afterwards, as ever
print(had, botocore.httpsession.SSLContext is urllib3.util.ssl_.SSLContext,
      "botocore.session" in sys.modules and "botocore.auth" in sys.modules)
"""


@pytest.mark.parametrize("before, how, want", [("absent", "lean", "False True True"),
                                               ("loaded", "lean", "True True True"),
                                               ("absent", "plain", "True True True")])
def test_botocore_is_imported_with_urllib3s_own_ssl_context(before, how, want):
    # Without pyopenssl botocore takes urllib3.util.ssl_.SSLContext, the
    # class pyopenssl would have given it; a process that loaded pyopenssl
    # first keeps botocore's own import of it; a program using kpz as a
    # library (not lean) gets botocore's imports as botocore makes them.
    done = subprocess.run([sys.executable, "-c", _IMPORT_BOTOCORE, before, how],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == want.split()


def test_the_store_is_resolved_once_per_run(tmp_path, monkeypatch):
    from kpz import __main__ as kpz_main
    from kpz import _s3

    for k, v in _s3_env(_closed_port()).items():
        monkeypatch.setenv(k, v)
    made = []
    init = _s3.Store.__init__

    def counted(self, *args, **kwargs):
        made.append(1)
        init(self, *args, **kwargs)

    monkeypatch.setattr(_s3.Store, "__init__", counted)
    # A connect timeout of its own: settings no earlier test's pool has.
    status = kpz_main.main(["preview", "--tries", "1", "--connect-timeout", "7.25",
                            "s3://b/raw/a.kpz", "s3://b/raw/b.kpz", "-o", str(tmp_path / "out")])
    assert status == 1
    assert len(made) == 1


_ENDS = r"""
import atexit, runpy, sys
out = sys.argv[1]
sys.argv = ["kpz"] + sys.argv[2:]
try:
    runpy.run_module("kpz", run_name="__main__", alter_sys=True)
finally:
    # Registered after kpz's own end: run before it.
    atexit.register(lambda: open(out, "w").write("atexit ran"))
"""


@pytest.mark.parametrize("args, want", [(["preview", "SAMPLE", "-o", "OUT"], 0),
                                        (["preview", "--tries", "0", "SAMPLE", "-o", "OUT"], 2),
                                        (["--help"], 0),
                                        (["preview", "MISSING", "-o", "OUT"], 1)])
def test_the_end_keeps_status_output_and_atexit_handlers(sample, tmp_path, args, want):
    marker = tmp_path / "marker"
    args = [str(sample) if a == "SAMPLE" else str(tmp_path / "out") if a == "OUT" else
            str(tmp_path / "missing.kpz") if a == "MISSING" else a for a in args]
    stdout = tmp_path / "stdout"
    with open(stdout, "wb") as f:
        done = subprocess.run([sys.executable, "-c", _ENDS, str(marker), *args], stdout=f,
                              stderr=subprocess.PIPE, text=True, timeout=120)
    assert done.returncode == want, done.stderr
    assert marker.read_text() == "atexit ran"
    text = stdout.read_text()
    if want == 0 and args[0] == "preview":
        assert text == "wrote %s (%d bytes)\n" % (
            tmp_path / "out" / "sample.preview.jpg",
            (tmp_path / "out" / "sample.preview.jpg").stat().st_size)
    elif args[0] == "--help":
        assert text.startswith("usage: ") and text.rstrip().endswith("The highest applies.")
