"""tunepop-server end to end: the real server binary against a real PostgreSQL and Redis
started by scripts/services, players and runs played by the real headless game.

usage: server_test.py BUILD_DIR SOURCE_DIR [unittest arguments]"""

import concurrent.futures
import datetime
import gzip
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import runs  # noqa: E402

BUILD = SOURCE = None
SERVICES = None  # the folder of the services
GAME = SERVER = None
VERSION = "0.1.0"
# How stale a board's top page may be on a process other than the one a run or rename went
# to (the server's Api::kBoardFresh), and room for this machine to answer a read.
BOARD_FRESH = 0.2
SLACK = 0.5


def within(seconds, read, ok):
    """read() until ok(value) or seconds have passed; the last value and the time it took."""
    t0 = time.monotonic()
    while True:
        value = read()
        took = time.monotonic() - t0
        if ok(value) or took > seconds:
            return value, took
        time.sleep(0.02)


def services(action, *what):
    subprocess.run([os.path.join(SOURCE, "scripts", "services"), action, SERVICES], check=True,
                   stdout=subprocess.DEVNULL)


def urls():
    with open(os.path.join(SERVICES, "env")) as f:
        env = dict(line.split("=", 1) for line in f.read().split())
    return env["database"], env["redis"]


def psql(query):
    database, _ = urls()
    cmd = ["/usr/lib/postgresql/15/bin/psql", database, "-qtAc", query]
    if os.geteuid() == 0:
        cmd = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + cmd
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.strip()


class Server:
    """One tunepop-server process on a port of its own."""

    def __init__(self, *extra, host="127.0.0.1"):
        database, redis = urls()
        self.log = tempfile.NamedTemporaryFile(prefix="tunepop-server-", suffix=".log", delete=False)
        self.proc = subprocess.Popen(
            [SERVER, "--listen", host + ":0", "--database", database, "--redis", redis, "--verifiers", "2",
             *extra], stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        if "serving on" not in line:
            self.proc.kill()
            with open(self.log.name) as f:
                raise RuntimeError("the server did not start: " + f.read())
        self.host = host
        self.port = int(line.rsplit(":", 1)[1])

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        status = self.proc.wait(timeout=60)
        self.proc.stdout.close()
        self.log.close()
        with open(self.log.name, errors="replace") as f:
            log = f.read()
        os.unlink(self.log.name)
        # A server asked to stop stops cleanly (and, built with the sanitizers, without a report).
        if sig == signal.SIGTERM and status != 0:
            raise AssertionError("the server exited %d on SIGTERM: %s" % (status, log[-4000:]))
        return status

    def call(self, method, path, body=None, token=None, headers=None, raw=None, timeout=30):
        c = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        h = dict(headers or {})
        if token:
            h["Authorization"] = "Bearer " + token
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        c.request(method, path, body=data, headers=h)
        r = c.getresponse()
        text = r.read()
        c.close()
        try:
            return r.status, json.loads(text)
        except ValueError:
            return r.status, text

    def player(self, name):
        status, reply = self.call("POST", "/api/players", {"name": name})
        assert status == 201, (status, reply)
        return reply

    def submit(self, token, recording, score, **kw):
        return self.call("POST", "/api/runs", {"recording": recording, "score": score}, token=token, **kw)

    def board(self, board, token=None, query="", **kw):
        return self.call("GET", "/api/boards/" + board + query, token=token, **kw)


_names = iter(range(10**6))


def fresh_name(prefix="p"):
    return "%s%d_%d" % (prefix, os.getpid() % 1000, next(_names))


_played = {}
_played_lock = threading.Lock()


def played(seed, gap=3, **kw):
    """A Classic level 1 run (recording, games row), made once per arguments."""
    key = (seed, gap, tuple(sorted(kw.items())))
    with _played_lock:
        if key in _played:
            return _played[key]
    run = runs.play_classic(GAME, seed, gap_frames=gap, **kw)
    with _played_lock:
        _played[key] = run
    return run


def day(offset=0):
    """The UTC date `offset` days from today, as YYYY-MM-DD."""
    return (datetime.datetime.now(datetime.timezone.utc).date() + datetime.timedelta(days=offset)).isoformat()


def daily_mode(date):
    g = runs.Game(GAME, date=date)
    mode = g.send({"cmd": "daily"})["mode"]
    g.close()
    return mode


def played_daily(date, gap=3, pops=12, **kw):
    """The daily of a date played on a fresh save (recording, games row), made once per
    arguments. Classic ends only once every target is popped: it takes no cap."""
    key = ("daily", date, gap, pops, tuple(sorted(kw.items())))
    with _played_lock:
        if key in _played:
            return _played[key]
    g = runs.Game(GAME, date=date)
    if g.send({"cmd": "daily"})["mode"] == "classic":
        pops = None
    row = g.play_daily(gap_frames=gap, pops=pops, **kw)
    run = g.kept_recording(), row
    g.close()
    with _played_lock:
        _played[key] = run
    return run


def setUpModule():
    global SERVICES
    SERVICES = tempfile.mkdtemp(prefix="tunepop-services-")
    services("start")


def tearDownModule():
    services("stop")
    shutil.rmtree(SERVICES, ignore_errors=True)


class Players(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Server()

    @classmethod
    def tearDownClass(cls):
        cls.s.stop()

    def test_names_refused_with_their_reason(self):
        cases = [
            ("ab", "3 to 20"),
            ("x" * 21, "3 to 20"),
            ("x'); DROP TABLE players;--", "only letters"),
            ("bell\u0007rings", "only letters"),
            ("new\nline", "only letters"),
            (" lead", "begin or end"),
            ("trail ", "begin or end"),
            ("emoji\U0001F388", "only letters"),
        ]
        for name, why in cases:
            with self.subTest(name=name):
                status, reply = self.s.call("POST", "/api/players", {"name": name})
                self.assertEqual(status, 422, reply)
                self.assertIn(why, reply["error"])
        # The players table is whole after the attempt at SQL.
        self.assertNotEqual(psql("SELECT count(*) FROM players"), "")
        status, reply = self.s.call("POST", "/api/players", raw=b"\xff\xfe not json")
        self.assertEqual(status, 400)
        status, reply = self.s.call("POST", "/api/players", raw=b'{"name": "\xff\xfeabc"}')
        self.assertIn(status, (400, 422))

    def test_names_unique_ignoring_case_and_form(self):
        base = fresh_name("Zo\u00eb")
        first = self.s.player(base)
        self.assertEqual(len(first["token"]), 64)
        for same in [base.upper(), base.replace("\u00eb", "e\u0308"), base.replace("Z", "\uff3a")]:
            with self.subTest(same=same):
                status, reply = self.s.call("POST", "/api/players", {"name": same})
                self.assertEqual(status, 409, reply)
        self.assertEqual(self.s.player(fresh_name("\u65e5\u672c"))["name"][:2], "\u65e5\u672c")

    def test_token_is_kept_only_as_its_hash(self):
        p = self.s.player(fresh_name())
        stored = psql("SELECT encode(token_hash, 'hex') FROM players WHERE id = %d" % p["id"])
        self.assertEqual(len(stored), 64)
        self.assertNotEqual(stored, p["token"])
        self.assertEqual(psql("SELECT count(*) FROM players WHERE encode(token_hash,'hex') = '%s'" % p["token"]), "0")

    def test_rename_needs_own_token_and_a_free_name(self):
        a, b = self.s.player(fresh_name("a")), self.s.player(fresh_name("b"))
        cases = [
            (None, fresh_name(), 401),
            ("0" * 64, fresh_name(), 401),
            (b["token"], a["name"].upper(), 409),  # nobody takes another's name
            (b["token"], "no", 422),
        ]
        for token, name, status in cases:
            with self.subTest(name=name, status=status):
                got, reply = self.s.call("PATCH", "/api/players/me", {"name": name}, token=token)
                self.assertEqual(got, status, reply)
        new = fresh_name("renamed")
        self.assertEqual(self.s.call("PATCH", "/api/players/me", {"name": new}, token=a["token"])[1]["name"], new)
        self.assertEqual(self.s.call("GET", "/api/players/me", token=a["token"])[1]["name"], new)
        self.assertEqual(self.s.call("GET", "/api/players/me", token=b["token"])[1]["name"], b["name"])

    def test_bodies_too_large_or_malformed(self):
        p = self.s.player(fresh_name())
        bomb = gzip.compress(b'{"recording":"' + b"a" * (20 << 20) + b'","score":1}')
        deep = b"[" * 100000 + b"]" * 100000
        cases = [
            ("10 MB body", b"x" * (10 << 20), {}, 413),
            ("gzip that inflates past the limit", bomb, {"Content-Encoding": "gzip"}, 400),
            ("gzip cut short", gzip.compress(b'{"score":1}')[:-6], {"Content-Encoding": "gzip"}, 400),
            ("another encoding", b"{}", {"Content-Encoding": "br"}, 415),
            ("deeply nested", deep[: 200 * 1024], {}, 400),
            ("no recording", b'{"score":1}', {}, 400),
            ("score not a number", b'{"recording":"x","score":"9"}', {}, 400),
        ]
        for what, body, headers, status in cases:
            with self.subTest(what=what):
                try:
                    got, reply = self.s.call("POST", "/api/runs", raw=body, token=p["token"], headers=headers)
                except (BrokenPipeError, ConnectionResetError):
                    got = 413  # the server may close before a 10 MB body is all sent
                self.assertEqual(got, status)
        self.assertEqual(self.s.call("GET", "/api/players/me", token=p["token"])[0], 200, "still serving")

    def test_unknown_addresses_and_methods(self):
        cases = [("GET", "/api/nothing", 404), ("DELETE", "/api/players", 405), ("GET", "/api/boards/mode/chess", 404),
                 ("GET", "/api/boards/mode/classic/9", 404), ("GET", "/api/boards/mode/arcade/1", 404),
                 ("GET", "/api/boards/daily/2027-13-01", 404), ("GET", "/api/boards/mode/arcade?limit=0", 400),
                 ("GET", "/api/boards/mode/arcade?limit=101", 400), ("GET", "/api/boards/mode/arcade?around=you", 400),
                 ("GET", "/api/boards/mode/arcade?around=me", 401), ("GET", "/../../etc/passwd", 404),
                 ("GET", "/%2e%2e/%2e%2e/etc/passwd", 404)]
        for method, path, status in cases:
            with self.subTest(path=path):
                self.assertEqual(self.s.call(method, path)[0], status)


class Runs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = Server()
        cls.recording, cls.row = played(11)

    @classmethod
    def tearDownClass(cls):
        cls.s.stop()

    def wait_rate(self):
        time.sleep(1.05)  # the limit is one run a second: wall time is what it counts

    def test_verified_run_is_stored_once_and_ranked(self):
        p = self.s.player(fresh_name())
        score = self.row["score"]
        status, reply = self.s.submit(p["token"], self.recording, score)
        self.assertEqual(status, 201, reply)
        self.assertEqual(reply["score"], score)
        self.assertEqual(reply["boards"][0]["board"], "mode/classic/1")
        self.assertEqual(reply["boards"][0]["best"], score)
        self.wait_rate()
        status, again = self.s.submit(p["token"], self.recording, score,
                                      headers={"Content-Type": "application/json"})
        self.assertEqual((status, again["stored"]), (200, "again"))
        digest = psql("SELECT count(*) FROM runs WHERE player_id = %d" % p["id"])
        self.assertEqual(digest, "1")
        # The same run from another player is not theirs.
        q = self.s.player(fresh_name())
        status, reply = self.s.submit(q["token"], self.recording, score)
        self.assertEqual(status, 409, reply)

    def test_gzip_body(self):
        recording, row = played(12)
        p = self.s.player(fresh_name())
        body = gzip.compress(json.dumps({"recording": recording, "score": row["score"]}).encode())
        status, reply = self.s.call("POST", "/api/runs", raw=body, token=p["token"],
                                    headers={"Content-Encoding": "gzip"})
        self.assertEqual(status, 201, reply)

    def test_one_run_a_second(self):
        p = self.s.player(fresh_name())
        self.assertEqual(self.s.submit(p["token"], "{}", 1)[0], 422)
        status, reply = self.s.submit(p["token"], "{}", 1)
        self.assertEqual(status, 429, reply)

    def test_forged_runs_refused_with_their_reason(self):
        lines = runs.lines_of(self.recording)
        header, body = lines[0], lines[1:]
        score = self.row["score"]
        taps = [i for i, c in enumerate(body) if c.get("cmd") == "tap"]
        last_tap = body[taps[-1]]

        def with_header(**fields):
            h = dict(header)
            for k, v in fields.items():
                if v is None:
                    h.pop(k, None)
                else:
                    h[k] = v
            return runs.text_of([h] + body)

        def five_pops():
            i = taps[10]
            return runs.text_of([header] + body[:i] + [dict(body[i]) for _ in range(5)] + body[i + 1:])

        def taps_a_frame_apart():
            i = taps[10]
            t = body[i]["t"]
            shifted = [dict(body[i], t=t), {"t": t, "cmd": "step", "seconds": runs.FRAME},
                       dict(body[i], t=t + runs.FRAME)]
            later = [dict(c, t=c["t"] + runs.FRAME) for c in body[i + 1:]]
            return runs.text_of([header] + body[:i] + shifted[:1] + shifted[1:] + later)

        def past_the_end():
            end = [c for c in body if c.get("cmd") != "quit"]
            t = end[-1]["t"] + (end[-1].get("seconds", 0) if end[-1]["cmd"] == "step" else 0)
            return runs.text_of([header] + end + [{"t": t, "cmd": "step", "seconds": 0.5},
                                                  dict(last_tap, t=t + 0.5)])

        def cut_short():
            return runs.text_of([header] + body[: taps[5]])

        other_seed, _ = played(13)
        lost, lost_row = played(11, wrong_at=4)
        cases = [
            ("an edited score", self.recording, score + 1, "the replayed score is %d" % score),
            ("the inputs of another seed", runs.text_of([runs.lines_of(other_seed)[0]] + body), score, None),
            ("another version", with_header(version="0.0.1"), score, "is of version 0.0.1"),
            ("other assets", with_header(assets="0123456789abcdef"), score, "asset set 0123456789abcdef"),
            ("a long version", with_header(version="\u00e9" * 300), score, "is of version " + "\u00e9" * 20 + "\u2026,"),
            ("no version", with_header(version=None), score, "names no game version"),
            ("a challenge", with_header(challenge="2027-01-02"), score, "challenge"),
            ("five pops in one frame", five_pops(), score, "more than one pop in a frame"),
            ("taps a frame apart", taps_a_frame_apart(), score, "taps faster than a finger"),
            ("a run past its end", past_the_end(), score, "past its game's end"),
            ("a run cut short", cut_short(), score, "does not reach its game's end"),
            ("a lost game", lost, lost_row["score"], "ended lost sets no result"),
            ("not a recording", "hello\nworld\n", 1, "first line"),
            ("a line after its quit", with_header() + '{"t":1e9,"cmd":"step","seconds":1}\n', score, "after its end"),
            ("a broken line", runs.text_of([header] + body[:-1]) + '{"t":\n', score, "cannot be read"),
        ]
        before = psql("SELECT count(*) FROM runs")
        for what, recording, claimed, why in cases:
            with self.subTest(what=what):
                p = self.s.player(fresh_name())
                status, reply = self.s.submit(p["token"], recording, claimed)
                self.assertEqual(status, 422, reply)
                if why:
                    self.assertIn(why, reply["error"])
                self.assertEqual(self.s.board("mode/classic/1", p["token"], "?around=me")[1]["me"]["rank"], None)
        self.assertEqual(psql("SELECT count(*) FROM runs"), before, "a refused run changes nothing")

    def test_tokens_only_over_a_secure_path(self):
        # A peer that is not loopback: the machine's own non-loopback address, when it has one.
        found = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
        address = next((a for a in found if "." in a and not a.startswith("127.")), None)
        if address is None:
            self.skipTest("this machine has no IPv4 address but loopback")
        p = self.s.player(fresh_name())
        open_server = Server(host="0.0.0.0")
        proxied = Server("--trust-proxy", address, host="0.0.0.0")
        try:
            open_server.host = proxied.host = address
            cases = [
                (open_server, {}, 403),
                (open_server, {"X-Forwarded-Proto": "https"}, 403),  # an untrusted peer's word
                (proxied, {"X-Forwarded-Proto": "http"}, 403),
                (proxied, {"X-Forwarded-Proto": "https"}, 200),
            ]
            for server, headers, status in cases:
                with self.subTest(trusted=server is proxied, headers=headers):
                    self.assertEqual(server.call("GET", "/api/players/me", token=p["token"], headers=headers)[0],
                                     status)
                    made = server.call("POST", "/api/players", {"name": fresh_name()}, headers=headers)[0]
                    self.assertEqual(made, 201 if status == 200 else 403)
            # Boards are public.
            self.assertEqual(open_server.board("mode/classic/1")[0], 200)
        finally:
            open_server.stop()
            proxied.stop()

    def test_tls(self):
        with tempfile.TemporaryDirectory() as d:
            cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                            "-days", "1", "-keyout", key, "-out", cert], check=True, capture_output=True)
            s = Server("--tls-cert", cert, "--tls-key", key)
            try:
                context = ssl.create_default_context(cafile=cert)
                context.check_hostname = False
                c = http.client.HTTPSConnection("127.0.0.1", s.port, context=context, timeout=30)
                c.request("POST", "/api/players", body=json.dumps({"name": fresh_name()}))
                r = c.getresponse()
                self.assertEqual(r.status, 201)
                self.assertEqual(len(json.loads(r.read())["token"]), 64)
            finally:
                s.stop()


class CommandLine(unittest.TestCase):
    def test_bad_command_lines_say_one_line(self):
        database, redis = urls()
        cases = [
            ([], 2, "--database is needed"),
            (["--database", database], 2, "--redis is needed"),
            (["--bogus"], 2, "unknown argument"),
            (["--database", database, "--redis", redis, "--listen", "nowhere"], 2, "HOST:PORT"),
            (["--database", database, "--redis", redis, "--tls-cert", "/nonexistent"], 1, "go together"),
            (["--database", database, "--redis", redis, "--tls-cert", "/nonexistent", "--tls-key", "/x"], 1,
             "certificate"),
            (["--database", "postgresql:///none?host=/nonexistent", "--redis", redis], 1, "cannot use the database"),
            (["--database", database, "--redis", redis, "--web", "/nonexistent"], 1, "page folder"),
        ]
        for args, status, why in cases:
            with self.subTest(args=args):
                r = subprocess.run([SERVER, "--listen", "127.0.0.1:0", *args], capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(why, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
        r = subprocess.run([SERVER, "--help"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0)
        self.assertIn("--trust-proxy", r.stdout)

    def test_serves_the_page(self):
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "index.html"), "w") as f:
                f.write("<!doctype html><title>tunepop</title>")
            open(os.path.join(d, ".hidden"), "w").close()
            s = Server("--web", d)
            try:
                status, body = s.call("GET", "/")
                self.assertEqual(status, 200)
                self.assertIn(b"tunepop", body)
                self.assertEqual(s.call("GET", "/.hidden")[0], 404)
                self.assertEqual(s.call("GET", "/index.html/../../etc/passwd")[0], 404)
            finally:
                s.stop()


class Boards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.a, cls.b = Server(), Server()

    @classmethod
    def tearDownClass(cls):
        cls.a.stop()
        cls.b.stop()

    def test_two_processes_rank_alike(self):
        # Each board has players of earlier tests: the order among these two is what counts.
        quick, slow = played(21, gap=15), played(21, gap=30)
        self.assertLess(quick[1]["score"], slow[1]["score"], "the quicker player has the lower time")
        fast, late = self.a.player(fresh_name("fast")), self.b.player(fresh_name("late"))
        self.assertEqual(self.b.submit(late["token"], slow[0], slow[1]["score"])[0], 201)
        self.assertEqual(self.a.submit(fast["token"], quick[0], quick[1]["score"])[0], 201)
        want = [fast["name"], late["name"]]

        def order(server):
            top = server.board("mode/classic/1", query="?limit=100")[1]["top"]
            return [e["name"] for e in top if e["name"] in want]

        # The process the last run went to shows it at its first read; the other within its
        # top page's freshness.
        self.assertEqual(order(self.a), want)
        for server in (self.a, self.b):
            with self.subTest(port=server.port):
                self.assertEqual(within(BOARD_FRESH + SLACK, lambda: order(server), lambda o: o == want)[0], want)
                me = server.board("mode/classic/1", late["token"], "?around=me")[1]
                self.assertEqual(me["me"]["score"], slow[1]["score"])
                self.assertTrue(any(e.get("me") for e in me["around"]))
                self.assertNotIn("token", json.dumps(me))

    def test_around_me_alike_from_redis_and_when_redis_hangs(self):
        recording, row = played(23, gap=25)
        p = self.a.player(fresh_name("hang"))
        self.assertEqual(self.a.submit(p["token"], recording, row["score"])[0], 201)
        redis = ["redis-cli", "-s", os.path.join(SERVICES, "redis.sock")]
        within(10, lambda: subprocess.run(redis + ["EXISTS", "tunepop:built:mode/classic/1"], capture_output=True,
                                          text=True).stdout.strip(), lambda v: v == "1")

        def read(limit=100):
            status, reply = self.b.board("mode/classic/1", p["token"], "?around=me&limit=%d" % limit, timeout=10)
            self.assertEqual(status, 200, reply)
            return reply

        # The first read takes the token from PostgreSQL on a worker; the later ones are
        # answered from Redis on the network thread, the top from the one the process keeps:
        # the same answer, with the player on the top shown (limit 100) and not (limit 1).
        first = within(BOARD_FRESH + SLACK, read, lambda r: r["me"]["score"] == row["score"])[0]
        self.assertEqual(first["me"]["name"], p["name"])
        self.assertEqual([e["name"] for e in first["around"] if e.get("me")], [p["name"]])
        self.assertEqual([e["name"] for e in first["top"] if e.get("me")], [p["name"]])
        for _ in range(3):
            self.assertEqual(read(), first)
        alone = read(1)
        self.assertNotEqual(alone["top"][0]["name"], p["name"], "a better run of an earlier check is first")
        self.assertEqual({k: alone[k] for k in ("me", "around", "players")},
                         {k: first[k] for k in ("me", "around", "players")})
        self.assertEqual(alone["top"], first["top"][:1])
        for _ in range(3):
            self.assertEqual(read(1), alone)
        # A Redis that stops answering (stopped, its socket still open) is given up on: the
        # answer comes from PostgreSQL within a second or so, and alike.
        pid = int(open(os.path.join(SERVICES, "redis.pid")).read())
        os.kill(pid, signal.SIGSTOP)
        try:
            t0 = time.monotonic()
            hung = [read() for _ in range(3)]
            took = time.monotonic() - t0
        finally:
            os.kill(pid, signal.SIGCONT)
        for reply in hung:
            self.assertEqual(reply["me"], first["me"])
            self.assertEqual(reply["players"], first["players"])
        self.assertLess(took, 9, "reads waited on a Redis that did not answer")
        self.assertEqual(within(5, read, lambda r: r == first)[0], first)

    def test_a_rename_shows_on_every_process_soon(self):
        recording, row = played(22, gap=20)
        p = self.a.player(fresh_name("was"))
        self.assertEqual(self.a.submit(p["token"], recording, row["score"])[0], 201)
        redis = ["redis-cli", "-s", os.path.join(SERVICES, "redis.sock")]
        for _ in range(100):  # names are kept by a process only for reads from the ranks in Redis
            if subprocess.run(redis + ["EXISTS", "tunepop:built:mode/classic/1"], capture_output=True,
                              text=True).stdout.strip() == "1":
                break
            time.sleep(0.1)
        else:
            self.fail("the ranks were not built")

        def shown(server):
            reply = server.board("mode/classic/1", query="?limit=100")[1]
            self.assertNotIn(p["token"], json.dumps(reply))
            top = reply["top"]
            return [e["name"] for e in top if e["score"] == row["score"] and e["name"].startswith(("was", "now"))]

        name = p["name"]
        # Each process has read (and keeps) the names and the top page; a rename on one shows
        # on both, also after Redis lost the names' version.
        for lost in (False, True):
            with self.subTest(lost=lost):
                for _ in range(2):
                    self.assertEqual([shown(s) for s in (self.a, self.b)], [[name], [name]])
                if lost:
                    subprocess.run(redis + ["DEL", "tunepop:names-version"], check=True, capture_output=True)
                    self.assertEqual([shown(s) for s in (self.a, self.b)], [[name], [name]])
                name = fresh_name("now")
                self.assertEqual(self.b.call("PATCH", "/api/players/me", {"name": name}, token=p["token"])[0], 200)
                # At once on the process renamed on, on the other within a top page's freshness.
                self.assertEqual(shown(self.b), [name])
                self.assertEqual(within(BOARD_FRESH + SLACK, lambda: shown(self.a), lambda n: n == [name])[0],
                                 [name])


class Daily(unittest.TestCase):
    """The day's challenge ranked on daily/YYYY-MM-DD: only the rule's game of a day whose
    board is open, checked by the game's own header."""

    @classmethod
    def setUpClass(cls):
        cls.a, cls.b = Server(), Server()
        cls.today = day()

    @classmethod
    def tearDownClass(cls):
        cls.a.stop()
        cls.b.stop()

    def runs_on(self, board):
        return int(psql("SELECT count(*) FROM runs WHERE board = '%s'" % board))

    def test_the_game_plays_sends_and_sees_its_rank(self):
        url = "http://127.0.0.1:%d" % self.a.port
        name = fresh_name("d").replace("_", " ")
        g = ClientGame(url, date=self.today)
        g.open_leaderboard()
        g.type_name(name)
        g.send({"cmd": "step", "seconds": 0.5})
        g.tap_named("backButton")
        g.send({"cmd": "step", "seconds": 1})
        row = g.play_daily(gap_frames=4, pops=9)
        for _ in range(100):  # the run goes with the frames, as the server answers
            reply = g.send({"cmd": "leaderboard"})
            if reply["submissions"]["sent"] or reply["submissions"]["refused"]:
                break
            g.send({"cmd": "step", "seconds": 0.1})
        self.assertEqual(reply["submissions"], {"waiting": 0, "sent": 1, "refused": 0}, reply)
        g.send({"cmd": "key", "code": 6})  # BACK from the result panel's screen to the main one
        g.send({"cmd": "step", "seconds": 1})
        if g.tree().get("class") != "MainScreen":
            g.tap_named("backButton")
            g.send({"cmd": "step", "seconds": 1})
        g.open_leaderboard()
        for _ in range(100):
            reply = g.send({"cmd": "leaderboard"})
            if reply["status"] == "idle" and reply["boards"] and reply["boards"][0]["loaded"]:
                break
            g.send({"cmd": "step", "seconds": 0.1})
        err, rows = g.close()
        board = "daily/" + self.today
        daily = reply["boards"][0]
        self.assertEqual(daily["board"], board)
        self.assertEqual(daily["me"]["name"], name)
        self.assertEqual(daily["me"]["score"], row["score"])
        # Its place is the server's: one below those with a better best.
        token = rows.strip().split("|")[1]
        status, mine = self.b.board(board, token, "?around=me")
        self.assertEqual(status, 200)
        self.assertEqual(daily["me"]["rank"], mine["me"]["rank"])
        better = psql("SELECT count(*) FROM bests WHERE board = '%s' AND rank_score > "
                      "(SELECT rank_score FROM bests b JOIN players p ON p.id = b.player_id "
                      "WHERE b.board = '%s' AND p.name = '%s')" % (board, board, name))
        self.assertEqual(daily["me"]["rank"], int(better) + 1)
        self.assertNotIn(token, err)

    def test_two_players_rank_in_order_on_both_servers(self):
        board = "daily/" + self.today
        better, worse = played_daily(self.today, gap=3, pops=12), played_daily(self.today, gap=10, pops=6)
        first, second = self.a.player(fresh_name("first")), self.b.player(fresh_name("second"))
        status, reply = self.b.submit(second["token"], worse[0], worse[1]["score"])
        self.assertEqual(status, 201, reply)
        self.assertEqual([b["board"] for b in reply["boards"]], [board], "a daily counts on its day alone")
        status, reply = self.a.submit(first["token"], better[0], better[1]["score"])
        self.assertEqual(status, 201, reply)
        self.assertEqual(reply["boards"][0]["best"], better[1]["score"])
        want = [first["name"], second["name"]]
        for server in (self.a, self.b):
            with self.subTest(port=server.port):
                top = within(BOARD_FRESH + SLACK, lambda: server.board(board, query="?limit=100")[1]["top"],
                             lambda top: [e["name"] for e in top if e["name"] in want] == want)[0]
                order = [e["name"] for e in top if e["name"] in want]
                self.assertEqual(order, want)
                scores = {e["name"]: e["score"] for e in top}
                self.assertEqual(scores[first["name"]], better[1]["score"])
                self.assertEqual(scores[second["name"]], worse[1]["score"])
                me = server.board(board, second["token"], "?around=me")[1]["me"]
                self.assertEqual(me["rank"], next(e["rank"] for e in top if e["name"] == second["name"]))

    def test_a_pop_in_the_pause_after_a_loss_counts(self):
        # Arcade's first game on a fresh save is a record: the game sends it, raised by the pop.
        g = runs.Game(GAME, date=self.today)
        row = g.play_mode(4, pops=5, pop_after_loss=True)
        recording = g.kept_recording()
        g.close()
        self.assertEqual((row["mode"], row["outcome"], row["score"]), ("arcade", "escaped", 6))
        p = self.a.player(fresh_name())
        status, reply = self.a.submit(p["token"], recording, row["score"])
        self.assertEqual((status, reply.get("score")), (201, 6), reply)
        self.assertEqual(reply["boards"][0]["board"], "mode/arcade")

    def test_a_mode_game_counts_on_its_modes_board(self):
        g = runs.Game(GAME, date=self.today)
        row = g.play_mode(1, level=1, gap_frames=5)  # Classic, level 1: a fresh save's first win is a record
        recording = g.kept_recording()
        g.close()
        header = json.loads(recording.splitlines()[0])
        self.assertIsNone(header["game"]["challenge"])
        p = self.b.player(fresh_name())
        status, reply = self.b.submit(p["token"], recording, row["score"])
        self.assertEqual(status, 201, reply)
        self.assertEqual(reply["boards"][0]["board"], "mode/classic/1")
        self.assertEqual(self.b.board("mode/classic/1", p["token"], "?around=me")[1]["me"]["score"], row["score"])

    def test_a_timed_dailys_board_shows_times_the_lowest_first(self):
        date = "2027-01-14"
        self.assertEqual(daily_mode(date), "classic", "the rule's Classic day this test reads")
        board = "daily/" + date
        quick, slow = self.a.player(fresh_name("quick")), self.a.player(fresh_name("slow"))
        for player, ticks in ((slow, 500), (quick, 300)):
            digest = "\\x%064x" % player["id"]
            psql("INSERT INTO runs (digest, player_id, board, score, rank_score, version, recording) "
                 "VALUES ('%s', %d, '%s', %d, %d, 'test', '')" % (digest, player["id"], board, ticks, -ticks))
            psql("INSERT INTO bests (board, player_id, rank_score, score, run_digest) "
                 "VALUES ('%s', %d, %d, %d, '%s')" % (board, player["id"], -ticks, ticks, digest))
        psql("INSERT INTO boards VALUES ('%s') ON CONFLICT DO NOTHING" % board)
        # Read from PostgreSQL first, then from the ranks the servers build in Redis by themselves.
        for attempt in range(100):
            built = subprocess.run(["redis-cli", "-s", os.path.join(SERVICES, "redis.sock"), "EXISTS",
                                    "tunepop:built:" + board], capture_output=True, text=True).stdout.strip()
            with self.subTest(built=built):
                reply = self.b.board(board, quick["token"], "?around=me")[1]
                self.assertEqual([(e["name"], e["score"]) for e in reply["top"]],
                                 [(quick["name"], 300), (slow["name"], 500)])
                self.assertEqual((reply["me"]["rank"], reply["me"]["score"]), (1, 300))
            if built == "1":
                break
            time.sleep(0.1)
        else:
            self.fail("the ranks were not built")

    def test_forged_dailies_refused_with_their_reason(self):
        board = "daily/" + self.today
        recording, row = played_daily(self.today, gap=3, pops=12)
        score = row["score"]
        lines = runs.lines_of(recording)
        header, body = lines[0], lines[1:]
        other_day = day(-2)
        other, other_row = played_daily(other_day, gap=3, pops=12)
        other_seed = runs.lines_of(other)[0]["seed"]

        def edited(**fields):
            h = json.loads(json.dumps(header))
            for k, v in fields.items():
                if k.startswith("game_"):
                    h["game"][k[5:]] = v
                else:
                    h[k] = v
            return runs.text_of([h] + body)

        with tempfile.TemporaryDirectory() as d:
            g = runs.Game(GAME, date=self.today, record=os.path.join(d, "session.jsonl"))
            session_score = g.play_daily(gap_frames=3, pops=None if daily_mode(self.today) == "classic" else 4)["score"]
            g.close()
            with open(os.path.join(d, "session.jsonl")) as f:
                session = f.read()

        cases = [
            ("an edited score", recording, score + 1, "the replayed score is %d" % score),
            ("a daily in a session", session, session_score, "sent as the recording of that game"),
            ("another day's seed", edited(seed=other_seed, game_seed=other_seed), score, "seed is not that of"),
            ("a seed apart from its game's", edited(seed=other_seed), score, "not played with the seed"),
            ("the inputs of another day", runs.text_of([header] + runs.lines_of(other)[1:]), other_row["score"], None),
            ("another version", edited(version="0.0.1"), score, "is of version 0.0.1"),
            ("other assets", edited(assets="0123456789abcdef"), score, "asset set 0123456789abcdef"),
            ("another mode than the day's", edited(game_mode="twins"), score, "mode is not that of"),
            ("another song than the day's", edited(game_song="tune:9"), score, "song is not that of"),
            ("a challenge of no day", edited(game_challenge="daily:2027-02-30"), score, "does not rank"),
            ("a run past its board's end", other, other_row["score"], "the board daily/%s has ended" % other_day),
            ("a day not begun", played_daily(day(2))[0], played_daily(day(2))[1]["score"], "has not begun"),
        ]
        before = psql("SELECT count(*) FROM runs")
        for what, forged, claimed, why in cases:
            with self.subTest(what=what):
                p = self.a.player(fresh_name())
                status, reply = self.a.submit(p["token"], forged, claimed)
                self.assertEqual(status, 422, reply)
                if why:
                    self.assertIn(why, reply["error"])
                self.assertIsNone(self.b.board(board, p["token"], "?around=me")[1]["me"]["rank"])
        self.assertEqual(psql("SELECT count(*) FROM runs"), before, "a refused run changes nothing")


def stop(name):
    services("stop-" + name)


def start(name):
    services("start-" + name)


class Faults(unittest.TestCase):
    """Under load: what was acknowledged stays, whatever fails."""

    @classmethod
    def setUpClass(cls):
        cls.a, cls.b = Server(), Server()

    def runs(self, first_seed, count=16):
        """Distinct runs to load the servers with: each player sends its own."""
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            return list(pool.map(lambda i: played(first_seed + i, gap=4 + i % 4), range(count)))

    @classmethod
    def tearDownClass(cls):
        for s in (cls.a, cls.b):
            s.stop(signal.SIGKILL)

    def load(self, servers, pool, fault):
        """Every run of the pool sent by a player of its own, retried on a passing failure,
        while `fault` runs; returns the acknowledged (player, run score)."""
        acknowledged = []
        lock = threading.Lock()

        def send(i):
            recording, row = pool[i]
            for attempt in range(200):
                server = servers[(i + attempt) % len(servers)]
                try:
                    player = getattr(send, "players", {}).get(i)
                    if player is None:
                        status, p = server.call("POST", "/api/players", {"name": fresh_name("load")}, timeout=10)
                        if status != 201:
                            time.sleep(0.2)
                            continue
                        send.players[i] = player = p
                    status, reply = server.submit(player["token"], recording, row["score"], timeout=30)
                    if status in (200, 201):
                        with lock:
                            acknowledged.append((player, row["score"]))
                        return
                    self.assertIn(status, (429, 500, 503), reply)
                except (ConnectionError, OSError, http.client.HTTPException):
                    pass
                time.sleep(0.2)
            self.fail("run %d never acknowledged" % i)

        send.players = {}
        with concurrent.futures.ThreadPoolExecutor(12) as executor:
            futures = [executor.submit(send, i) for i in range(len(pool))]
            time.sleep(0.3)
            fault()
            for f in futures:
                f.result()
        return acknowledged

    def check_ranked(self, server, acknowledged):
        players = int(psql("SELECT count(*) FROM bests WHERE board='mode/classic/1'"))
        top = within(BOARD_FRESH + SLACK, lambda: server.board("mode/classic/1", query="?limit=100")[1],
                     lambda top: top["players"] == players)[0]
        for player, score in acknowledged:
            better = psql("SELECT count(*) FROM bests WHERE board='mode/classic/1' AND rank_score > %d" % -score)
            # The first read by a token is answered on a worker (the token from PostgreSQL), the
            # next on the network thread from Redis alone.
            for read in ("first", "again"):
                status, me = server.board("mode/classic/1", player["token"], "?around=me")
                self.assertEqual(status, 200)
                self.assertEqual(me["me"]["score"], score, (player["name"], read))
                self.assertEqual(me["me"]["rank"], int(better) + 1, read)
        self.assertEqual(top["players"], players)

    def test_redis_killed_under_load(self):
        def fault():
            stop("redis")
            time.sleep(0.5)
            start("redis")

        acknowledged = self.load([self.a, self.b], self.runs(100), fault)
        self.check_ranked(self.a, acknowledged)  # answered from PostgreSQL, or from rebuilt ranks
        for _ in range(100):  # the ranks come back by themselves
            if subprocess.run(["redis-cli", "-s", os.path.join(SERVICES, "redis.sock"), "EXISTS",
                               "tunepop:built:mode/classic/1"], capture_output=True, text=True).stdout.strip() == "1":
                break
            time.sleep(0.1)
        else:
            self.fail("the ranks were not rebuilt")
        self.check_ranked(self.b, acknowledged)

    def test_a_set_lost_during_its_rebuild_is_not_marked_whole(self):
        board, n = "mode/zen/3", 100000
        psql("INSERT INTO players (name, name_key, token_hash) SELECT 'rb' || i, 'rb' || i, sha256(('rb' || i)::bytea) "
             "FROM generate_series(1, %d) i" % n)
        psql("INSERT INTO runs (digest, player_id, board, score, rank_score, version, recording) "
             "SELECT '\\x01', min(id), 'mode/zen/1', 0, 0, 'test', '' FROM players WHERE name LIKE 'rb%%'")
        psql("INSERT INTO bests (board, player_id, rank_score, score, run_digest) SELECT '%s', id, id %% 997, "
             "id %% 997, '\\x01' FROM players WHERE name LIKE 'rb%%'" % board)
        psql("INSERT INTO boards VALUES ('%s')" % board)
        redis = socket.socket(socket.AF_UNIX)
        redis.connect(os.path.join(SERVICES, "redis.sock"))
        replies = redis.makefile("rb")

        def ask(*args):
            redis.sendall(b"".join([b"*%d\r\n" % len(args)] +
                                   [b"$%d\r\n%s\r\n" % (len(a.encode()), a.encode()) for a in args]))
            line = replies.readline()
            self.assertEqual(line[:1], b":", line)
            return int(line[1:])

        built, members = "tunepop:built:" + board, "tunepop:board:" + board
        # Once the rebuild has begun, its set is lost (as Redis may lose it) before it is done.
        take = ("if redis.call('EXISTS', KEYS[1]) == 0 and redis.call('ZCARD', KEYS[2]) > 0 then "
                "redis.call('DEL', KEYS[2]) return 1 end return 0")
        self.assertEqual(self.a.board(board)[0], 200)  # a read that finds it unbuilt has it rebuilt
        t0 = time.monotonic()
        while not ask("EVAL", take, "2", built, members):
            self.assertEqual(ask("EXISTS", built), 0, "the rebuild ended before its set could be lost")
            self.assertLess(time.monotonic() - t0, 30, "no rebuild began")
        t0 = time.monotonic()
        while time.monotonic() - t0 < 5:
            if ask("EXISTS", built):
                self.assertEqual(ask("ZCARD", members), n, "a part of the board was marked whole")
            time.sleep(0.01)
        status, reply = self.b.board(board, query="?limit=1")
        self.assertEqual((status, reply["players"]), (200, n))
        redis.close()

    def test_postgres_restarted_under_load(self):
        def fault():
            stop("pg")
            time.sleep(0.5)
            start("pg")

        acknowledged = self.load([self.a, self.b], self.runs(200), fault)
        self.check_ranked(self.b, acknowledged)

    def test_server_killed_under_load(self):
        victim = Server()

        def fault():
            victim.stop(signal.SIGKILL)

        acknowledged = self.load([victim, self.a], self.runs(300), fault)
        self.check_ranked(self.a, acknowledged)

    def test_slow_clients_do_not_starve_the_others(self):
        slow = []
        for _ in range(1000):
            c = socket.create_connection(("127.0.0.1", self.a.port))
            c.sendall(b"GET /api/boards/mode/arcade HTTP/1.1\r\nHo")  # and then nothing for a long while
            slow.append(c)
        try:
            status, reply = self.a.board("mode/classic/1", timeout=5)
            self.assertEqual(status, 200)
        finally:
            for c in slow:
                c.close()

    def test_sigterm_answers_requests_in_flight(self):
        s = Server()
        p = s.player(fresh_name())
        body = json.dumps({"name": fresh_name()}).encode()
        c = socket.create_connection(("127.0.0.1", s.port))
        c.sendall(b"PATCH /api/players/me HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + p["token"].encode() +
                  b"\r\nContent-Length: %d\r\n\r\n" % len(body) + body[:5])
        # A whole round trip on another connection: by then the first request's header is read.
        self.assertEqual(s.call("GET", "/api/players/me", token=p["token"])[0], 200)
        s.proc.send_signal(signal.SIGTERM)
        c.sendall(body[5:])
        reply = c.recv(65536)
        c.close()
        self.assertTrue(reply.startswith(b"HTTP/1.1 200"), reply)
        self.assertEqual(s.stop(), 0)


def key_codes(text):
    """The engine key codes that type a name on the leaderboard screen."""
    codes = []
    for ch in text:
        if "a" <= ch <= "z":
            codes.append(1004 + ord(ch) - ord("a"))
        elif "1" <= ch <= "9":
            codes.append(1030 + ord(ch) - ord("1"))
        elif ch == "0":
            codes.append(1039)
        elif ch == " ":
            codes.append(1044)
        elif ch == "-":
            codes.append(1045)
        else:
            raise ValueError(ch)
    return codes


class ClientGame(runs.Game):
    """The headless game on a save of its own, with --server naming a real server."""

    def __init__(self, server_url, date=None):
        super().__init__(GAME, date=date, server=server_url)

    def open_leaderboard(self):
        self.tap_named("leaderboardButton")
        self.send({"cmd": "step", "seconds": 0.2})

    def type_name(self, name):
        for code in key_codes(name) + [1040]:
            self.send({"cmd": "key", "code": code})
        self.send({"cmd": "step", "seconds": 0.1})

    def close(self):
        err = self.quit()
        save = os.path.join(self.data.name, "progress.db")
        rows = subprocess.run(["sqlite3", save, "SELECT name, token FROM online"], capture_output=True,
                              text=True).stdout
        self.data.cleanup()
        return err, rows


class Client(unittest.TestCase):
    """The game as the server's client: its name chosen on the leaderboard screen, the boards it
    reads, the token kept in its save and shown nowhere else."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.url = "http://127.0.0.1:%d" % cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_a_name_typed_on_first_use_makes_the_player(self):
        name = fresh_name("c").replace("_", " ")
        g = ClientGame(self.url)
        g.open_leaderboard()
        g.type_name(name)
        reply = g.send({"cmd": "leaderboard"})
        store = g.send({"cmd": "store"})
        err, rows = g.close()
        self.assertEqual(reply["name"], name)
        self.assertTrue(reply["registered"], reply)
        self.assertEqual(reply["status"], "idle", reply)
        boards = {b["board"]: b for b in reply["boards"]}
        today = [b for b in boards if b.startswith("daily/")]
        self.assertEqual(len(today), 1)
        self.assertTrue(all(b["loaded"] for b in boards.values()), reply)
        self.assertIn("mode/classic/4", boards)
        self.assertIn("mode/arcade", boards)
        # Before a run of its own the player has a place on no board.
        self.assertEqual(boards["mode/arcade"]["me"]["name"], name)
        self.assertIsNone(boards["mode/arcade"]["me"]["rank"])
        # The token is in the save and works; it is in no reply and no log line.
        saved_name, token = rows.strip().split("|")
        self.assertEqual(saved_name, name)
        self.assertEqual(len(token), 64)
        status, me = self.server.call("GET", "/api/players/me", token=token)
        self.assertEqual((status, me["name"]), (200, name))
        self.assertNotIn(token, json.dumps(store))
        self.assertNotIn(token, json.dumps(reply))
        self.assertNotIn(token, err)

    def test_a_taken_name_is_refused_and_can_be_chosen_again(self):
        taken = fresh_name("t").replace("_", " ")
        self.server.player(taken.upper())
        g = ClientGame(self.url)
        g.open_leaderboard()
        g.type_name(taken)
        refused = g.send({"cmd": "leaderboard"})
        other = fresh_name("o").replace("_", " ")
        # A tap on the name opens the entry again.
        button = runs._find(g.send({"cmd": "tree"})["tree"], "nameButton")
        x, y = runs._centre(button)
        g.send({"cmd": "tap", "x": x, "y": y})
        g.type_name(other)
        taken_now = g.send({"cmd": "leaderboard"})
        g.close()
        self.assertEqual(refused["nameProblem"], "that name is taken")
        self.assertFalse(refused["registered"])
        self.assertIsNone(refused["name"])
        self.assertEqual(taken_now["name"], other)
        self.assertTrue(taken_now["registered"])

    def test_the_boards_show_the_players_that_ran(self):
        p = self.server.player(fresh_name("b"))
        recording, row = played(11)
        status, reply = self.server.submit(p["token"], recording, row["score"])
        self.assertIn(status, (200, 201), reply)
        g = ClientGame(self.url)
        g.open_leaderboard()
        g.type_name(fresh_name("v").replace("_", " "))
        reply = g.send({"cmd": "leaderboard"})
        g.close()
        classic = next(b for b in reply["boards"] if b["board"] == "mode/classic/1")
        self.assertGreaterEqual(classic["players"], 1)
        self.assertEqual(len(classic["top"]), 1)
        self.assertEqual(classic["top"][0]["rank"], 1)


if __name__ == "__main__":
    BUILD, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    GAME = os.path.join(BUILD, "app", "tunepop")
    SERVER = os.path.join(BUILD, "server", "tunepop-server")
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
