"""s3:// in kpz.remote, through kpz's object-store client (kpz._s3): the
signature (AWS's published worked example, and the time it is made: after
the wait for a connection), the store's words, and a real S3 API server
(s3rver, s3_support.py) with buckets made here: paged listings, reads
byte-identical to `kpz preview`, writes, wrong keys, a missing object and
bucket, and faults of a proxy of our own in front of it."""

import asyncio
import datetime
import os
from pathlib import Path

import pytest

import kpz
import kpz.remote
from kpz import _s3
from kpz.remote import Reader, Settings
from s3_support import FaultProxy, S3rver, error_document, upload

FAST = Settings(backoff=0.0, connect_timeout=5.0, read_timeout=10.0)

# AWS's worked example of a signed ranged GET ("Signature Calculations for
# the Authorization Header", Example: GET Object).
EXAMPLE_KEY = "AKIAIOSFODNN7EXAMPLE"
EXAMPLE_SECRET = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"
EXAMPLE_SIGNATURE = "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"


@pytest.fixture
def env(monkeypatch):
    """A clean AWS environment: no profile files, no instance role."""
    for name in list(os.environ):
        if name.startswith("AWS_"):
            monkeypatch.delenv(name)
    monkeypatch.setenv("AWS_EC2_METADATA_DISABLED", "true")
    monkeypatch.setenv("AWS_CONFIG_FILE", "/nonexistent")
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent")

    def use(values):
        for k, v in values.items():
            monkeypatch.setenv(k, v)
    return use


def test_signature_of_aws_worked_example_of_a_ranged_get(env):
    env({"AWS_ACCESS_KEY_ID": EXAMPLE_KEY, "AWS_SECRET_ACCESS_KEY": EXAMPLE_SECRET})
    store = _s3.Store(_s3.Options(endpoint_url="https://s3.amazonaws.com", region="us-east-1"),
                      clock=lambda: datetime.datetime(2013, 5, 24, 0, 0, 0))
    url = store.url("examplebucket", "test.txt")
    assert url == "https://examplebucket.s3.amazonaws.com/test.txt"  # virtual-hosted
    from multidict import CIMultiDict

    # The headers as the pool's request holds them when it is sent: the
    # ones not in the example (User-Agent, Accept ...) are not signed.
    headers = CIMultiDict(_s3.headers(store, url))
    headers["Range"] = "bytes=0-9"
    headers["User-Agent"] = "kpz"
    headers["Accept-Encoding"] = "identity"
    store.sign("GET", url, headers, _s3.EMPTY_SHA256)
    assert headers["X-Amz-Date"] == "20130524T000000Z"
    assert headers["X-Amz-Content-SHA256"] == _s3.EMPTY_SHA256
    assert headers["Authorization"] == (
        "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
        "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, Signature=" + EXAMPLE_SIGNATURE)


def test_endpoint_region_and_addressing_from_the_environment(env, tmp_path):
    env({"AWS_ACCESS_KEY_ID": "k", "AWS_SECRET_ACCESS_KEY": "s"})
    assert _s3.Store().url("photos", "raw/a b.kpz") == \
        "https://photos.s3.us-east-1.amazonaws.com/raw/a%20b.kpz"
    config = tmp_path / "config"
    config.write_text("[profile other]\nregion = eu-west-3\n"
                      "endpoint_url = https://minio.lan:9000\n")
    env({"AWS_CONFIG_FILE": str(config), "AWS_PROFILE": "other"})
    store = _s3.Store()
    assert (store.region, store.url("photos", "x")) == ("eu-west-3",
                                                        "https://photos.minio.lan:9000/x")
    env({"AWS_ENDPOINT_URL": "http://localhost:9000", "AWS_REGION": "auto"})
    store = _s3.Store()
    assert (store.region, store.url("photos", "x")) == ("auto", "http://localhost:9000/photos/x")
    env({"AWS_ENDPOINT_URL_S3": "http://10.0.0.1:9000"})
    assert _s3.Store().url("photos", "x") == "http://10.0.0.1:9000/photos/x"
    assert _s3.Store(_s3.Options(endpoint_url="https://r2.example")).url("photos", "x") == \
        "https://photos.r2.example/x"
    assert _s3.Store(_s3.Options(endpoint_url="https://r2.example", path_style=True)).url(
        "photos", "x") == "https://r2.example/photos/x"


def test_no_credentials_is_one_line_saying_where_they_were_looked_for(env):
    with pytest.raises(_s3.StoreError) as e:
        _s3.Store()
    assert str(e.value) == (
        "no credentials for s3:// (looked for them in the environment: AWS_ACCESS_KEY_ID and "
        "AWS_SECRET_ACCESS_KEY; in the profile 'default' of ~/.aws/credentials and "
        "~/.aws/config; and for a container's or instance's role); for a public bucket give "
        "--no-sign-request")
    assert _s3.Store(_s3.Options(sign=False)).url("b", "k")  # unsigned: no credentials needed
    got = kpz.remote.fetch(["s3://photos/raw/a.kpz"], settings=FAST)
    assert not got[0].ok and got[0].words.startswith("no credentials for s3://")


def test_store_words_from_its_error_document():
    doc = error_document("AccessDenied", "Access Denied")
    assert _s3.error_words(403, "Forbidden", doc) == ("AccessDenied (HTTP 403): Access Denied",
                                                      False)
    assert _s3.error_words(503, "", error_document("SlowDown", "Slow"))[1] is True
    assert _s3.error_words(400, "", error_document("RequestTimeout", "t"))[1] is True
    assert _s3.error_words(500, "Internal", b"not xml") == ("HTTP 500 Internal", True)
    for code in ("NoSuchKey", "NoSuchBucket", "InvalidAccessKeyId", "SignatureDoesNotMatch"):
        assert _s3.error_words(403, "", error_document(code, "m"))[1] is False
    skewed = (b"<Error><Code>RequestTimeTooSkewed</Code><Message>The difference between the "
              b"request time and the current time is too large.</Message><RequestTime>"
              b"20261125T100000Z</RequestTime><ServerTime>2026-11-25T10:20:05Z</ServerTime>"
              b"</Error>")
    words, transient = _s3.error_words(403, "", skewed,
                                       now=datetime.datetime(2026, 11, 25, 10, 0, 0))
    assert not transient
    assert words == ("RequestTimeTooSkewed (HTTP 403): The difference between the request time "
                     "and the current time is too large.; this machine's clock is 20 min 5 s "
                     "behind the store's: set it right")
    words, _ = _s3.error_words(403, "", error_document("RequestTimeTooSkewed", "m"),
                               date="Wed, 25 Nov 2026 09:00:00 GMT",
                               now=datetime.datetime(2026, 11, 25, 10, 0, 0))
    assert words.endswith("this machine's clock is 1 h 0 min 0 s ahead of the store's: "
                          "set it right")


def test_a_request_waiting_for_a_connection_is_signed_after_it_gets_one(env):
    """A pool of one connection; the first PUT holds it (the server answers
    when told); the second waits for it. The signatures' clock moves on
    while the second waits: its X-Amz-Date is the time it left, not the
    time it was made."""
    from aiohttp import web

    env({"AWS_ACCESS_KEY_ID": "k", "AWS_SECRET_ACCESS_KEY": "s"})
    now = [datetime.datetime(2026, 1, 1, 0, 0, 0)]

    async def main():
        seen = []
        release = asyncio.Event()
        arrived = asyncio.Event()

        async def handle(request):
            seen.append((request.path, request.headers.get("X-Amz-Date")))
            arrived.set()
            if len(seen) == 1:
                await release.wait()
            return web.Response(status=200)

        app = web.Application()
        app.router.add_route("PUT", "/{tail:.*}", handle)
        runner = web.AppRunner(app)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", 0)
        await site.start()
        port = site._server.sockets[0].getsockname()[1]
        store = _s3.Store(_s3.Options(endpoint_url="http://127.0.0.1:%d" % port),
                          clock=lambda: now[0])
        try:
            async with Reader(max_in_flight=1, backoff=0.0, store=store) as reader:
                first = asyncio.ensure_future(reader.put("s3://b/one", b"1"))
                await arrived.wait()
                second = asyncio.ensure_future(reader.put("s3://b/two", b"2"))
                for _ in range(20):  # the second runs until it waits for the pool
                    await asyncio.sleep(0)
                assert len(seen) == 1 and not second.done()
                assert reader._session.connector._waiters  # it waits for a connection
                now[0] = datetime.datetime(2026, 1, 1, 0, 30, 0)
                release.set()
                assert await first == "" and await second == ""
        finally:
            await runner.cleanup()
        return seen

    seen = asyncio.run(asyncio.wait_for(main(), 30))
    assert seen == [("/b/one", "20260101T000000Z"), ("/b/two", "20260101T003000Z")]


# -- a real S3 API server -------------------------------------------------------------


@pytest.fixture(scope="module")
def s3(tmp_path_factory):
    with S3rver(tmp_path_factory.mktemp("s3rver")) as server:
        yield server


@pytest.fixture(scope="module")
def photos(s3, fixtures):
    """Bucket 'photos': raw/ holds the fixtures' files (many[i] as fNNN.kpz)
    and a damaged one; the file names as the bucket's keys."""
    env = s3.env()
    old = {k: os.environ.get(k) for k in env}
    os.environ.update(env)
    try:
        files = {"raw/f%03d.kpz" % i: Path(p).read_bytes()
                 for i, p in enumerate(fixtures["many"][:12])}
        files["raw/sub/deep.kpz"] = Path(fixtures["many"][0]).read_bytes()
        files["raw/notes.txt"] = b"not a raw file"
        files["raw/empty.kpz"] = b""
        upload("photos", files)
        yield files
    finally:
        for k, v in old.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


@pytest.fixture
def s3env(s3, env):
    env(s3.env())
    return s3


def test_reads_are_byte_identical_to_kpz_preview(s3env, photos, fixtures, tool, tmp_path):
    import subprocess

    keys = sorted(k for k in photos if k.endswith(".kpz") and "/sub/" not in k and photos[k])
    got = kpz.remote.fetch(["s3://photos/" + k for k in keys], settings=FAST)
    for key in keys:
        (tmp_path / Path(key).name).write_bytes(photos[key])
    subprocess.run([tool, "preview", *[str(tmp_path / Path(k).name) for k in keys], "-o",
                    str(tmp_path / "want")], check=True, capture_output=True, timeout=60)
    for key, r in zip(keys, got):
        want = (tmp_path / "want" / (Path(key).stem + ".preview.jpg")).read_bytes()
        assert r.ok, r.words
        assert r.data == want
        assert r.requests == 2  # two ranged GETs, no HEAD


def test_missing_object_bucket_and_wrong_keys_in_the_stores_words(s3env, photos, env, s3):
    got = kpz.remote.fetch(["s3://photos/raw/none.kpz", "s3://nobucket/a.kpz"], settings=FAST)
    assert [r.words for r in got] == [
        "NoSuchKey (HTTP 404): The specified key does not exist.",
        "NoSuchBucket (HTTP 404): The specified bucket does not exist"]
    assert [r.requests for r in got] == [1, 1]  # told at once, not retried
    env({"AWS_ACCESS_KEY_ID": "WRONG"})
    got = kpz.remote.fetch(["s3://photos/raw/f000.kpz"], settings=FAST)
    assert got[0].words == ("InvalidAccessKeyId (HTTP 403): The AWS Access Key Id you provided "
                            "does not exist in our records.")
    # s3rver does not check Version 4 signatures: the store's answer to a
    # wrong one, from the fault proxy.
    env({"AWS_ACCESS_KEY_ID": "S3RVER"})
    with FaultProxy(s3.endpoint, error={"photos/raw/f000.kpz": (
            403, "SignatureDoesNotMatch", "The request signature we calculated does not match "
            "the signature you provided. Check your key and signing method.")}) as proxy:
        env({"AWS_ENDPOINT_URL": proxy.endpoint})
        got = kpz.remote.fetch(["s3://photos/raw/f000.kpz", "s3://photos/raw/f001.kpz"],
                               settings=FAST)
    assert got[0].words == ("SignatureDoesNotMatch (HTTP 403): The request signature we "
                            "calculated does not match the signature you provided. Check your "
                            "key and signing method.")
    assert got[0].requests == 1 and got[1].ok


def test_listing_of_2500_keys_comes_in_pages(s3env, tmp_path):
    from kpz.distributed._inputs import iter_sources

    objects = {"many/k%05d.kpz" % i: b"x" for i in range(2500)}
    objects["many/deeper/z.kpz"] = b"x"
    upload("listing", objects)

    async def pages():
        async with Reader(FAST) as reader:
            return [len(p.objects) async for p in
                    _s3.pages(reader, reader.store(), "listing", "many/", None)]
    assert asyncio.run(pages()) == [1000, 1000, 501]
    flat = list(iter_sources(["s3://listing/many/"], False, (), FAST))
    assert len(flat) == 2500 and all(e == "" for _, e in flat)
    assert flat[0][0] == "s3://listing/many/k00000.kpz"
    deep = list(iter_sources(["s3://listing/many/"], True, (), FAST))
    assert len(deep) == 2501 and ("s3://listing/many/deeper/z.kpz", "") in deep
    globbed = list(iter_sources(["s3://listing/many/k0001?.kpz"], False, (), FAST))
    assert [u for u, _ in globbed] == ["s3://listing/many/k%05d.kpz" % i for i in range(10, 20)]
    assert list(iter_sources(["s3://listing/none/"], False, (), FAST)) == [
        ("s3://listing/none/", "the directory holds no file ending in .kpz")]
    assert list(iter_sources(["s3://nobucket/x/"], False, (), FAST)) == [
        ("s3://nobucket/x/", "cannot read the directory: NoSuchBucket (HTTP 404): The "
                             "specified bucket does not exist")]


def test_typed_glob_on_keys_is_not_filtered_by_ext(s3env, photos):
    # A pattern the user typed is what was asked for, as kpz takes it: its
    # matches whatever --ext says; --ext chooses a folder's objects only.
    from kpz.distributed._inputs import iter_sources

    assert list(iter_sources(["s3://photos/raw/*.txt"], False, (), FAST)) == [
        ("s3://photos/raw/notes.txt", "")]
    assert list(iter_sources(["s3://photos/raw/n*"], False, ["kpz"], FAST)) == [
        ("s3://photos/raw/notes.txt", "")]
    assert list(iter_sources(["s3://photos/raw/*.nope"], False, (), FAST)) == [
        ("s3://photos/raw/*.nope", "the glob matches no file")]
    assert ("s3://photos/raw/notes.txt", "") not in \
        list(iter_sources(["s3://photos/raw/"], False, (), FAST))


def test_faults_of_the_store_retried_or_told_every_good_output_once(s3env, photos, env):
    keys = sorted(k for k in photos if k.endswith(".kpz") and "/sub/" not in k and photos[k])
    with FaultProxy(s3env.endpoint, slowdown_every=5, reset={"photos/" + keys[1]},
                    stall={"photos/" + keys[2]},
                    error={"photos/" + keys[3]: (403, "AccessDenied", "Access Denied")}) as proxy:
        env({"AWS_ENDPOINT_URL": proxy.endpoint})
        got = kpz.remote.fetch(["s3://photos/" + k for k in keys] + ["s3://photos/raw/notes.txt"],
                               settings=Settings(backoff=0.0, read_timeout=5.0, tries=10))
        assert proxy.slowdowns >= 3 and proxy.resets == 1 and proxy.stalls == 1
    env({"AWS_ENDPOINT_URL": s3env.endpoint})
    want = kpz.remote.fetch(["s3://photos/" + k for k in keys], settings=FAST)
    for i, (r, w) in enumerate(zip(got, want)):
        if i == 3:
            assert (r.ok, r.words, r.requests) == (False, "AccessDenied (HTTP 403): Access Denied",
                                                   1)
        else:
            assert r.ok and r.data == w.data, r.words
    assert not got[-1].ok and got[-1].words.startswith("not a KPZ raw file")


def test_no_sign_request_sends_no_signature(env):
    from multidict import CIMultiDict

    store = _s3.Store(_s3.Options(endpoint_url="http://127.0.0.1:9", sign=False))
    url = store.url("public", "a.kpz")
    headers = CIMultiDict(_s3.headers(store, url))
    store.sign("GET", url, headers, _s3.EMPTY_SHA256)
    assert "Authorization" not in headers and "X-Amz-Date" not in headers
    assert headers["Host"] == "127.0.0.1:9"


def test_an_empty_object_is_told_as_kpz_tells_an_empty_file(s3env, photos, run_tool, env,
                                                             tmp_path):
    """A store answers a range of an empty object 416 InvalidRange (s3rver
    answers it wrongly, a 206 of bytes 0--1: the store's answer from the
    fault proxy)."""
    (tmp_path / "empty.kpz").write_bytes(b"")
    want = run_tool("preview", str(tmp_path / "empty.kpz"), "-o", str(tmp_path / "x.jpg"),
                    path=str(tmp_path / "empty.kpz"))
    with FaultProxy(s3env.endpoint, error={"photos/raw/empty.kpz": (
            416, "InvalidRange", "The requested range is not satisfiable")}) as proxy:
        env({"AWS_ENDPOINT_URL": proxy.endpoint})
        got = kpz.remote.fetch(["s3://photos/raw/empty.kpz"], settings=FAST)[0]
    assert (got.ok, got.words, got.status) == (False, want.words(), want.status)
