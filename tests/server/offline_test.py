"""The game offline and back, end to end with the real services and tunepop-server: a run played
while no server answers waits in the save, across a restart of the game, and is sent once when
the server answers again, even when the game is SIGKILLed after the server stored it and
before the game heard so.

usage: offline_test.py BUILD_DIR SOURCE_DIR [unittest arguments]"""

import itertools
import json
import os
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import runs  # noqa: E402
import server_test as st  # noqa: E402

FRAME = 1 / 60


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class ServerOn(st.Server):
    """tunepop-server on a port chosen beforehand, so the game can name it while it is down."""

    def __init__(self, port):
        database, redis = st.urls()
        self.log = tempfile.NamedTemporaryFile(prefix="tunepop-server-", suffix=".log", delete=False)
        self.proc = subprocess.Popen(
            [st.SERVER, "--listen", "127.0.0.1:%d" % port, "--database", database, "--redis", redis,
             "--verifiers", "2"], stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        if "serving on" not in line:
            self.proc.kill()
            with open(self.log.name) as f:
                raise RuntimeError("the server did not start: " + f.read())
        self.host, self.port = "127.0.0.1", port


# Every game of the module on a seed of its own: a run won the same way on the same field is
# the same recording, which the server keeps for the first player that sent it and refuses
# from any other, and the tests share one server's players.
SEEDS = itertools.count(5)


class Game:
    """The headless game on a save that outlives it, naming a server."""

    def __init__(self, data, url):
        self.proc = subprocess.Popen([st.GAME, "--headless", "--seed", str(next(SEEDS)), "--data-dir", data,
                                      "--server", url],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)

    def send(self, command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def tap_named(self, name):
        x, y = runs._centre(runs._find(self.send({"cmd": "tree"})["tree"], name))
        return self.send({"cmd": "tap", "x": x, "y": y})

    def leaderboard(self):
        return self.send({"cmd": "leaderboard"})

    def until(self, ok, tries=60):
        """Steps half a second at a time until the leaderboard's reply is ok; the last reply."""
        for _ in range(tries):
            self.send({"cmd": "step", "seconds": 0.5})
            reply = self.leaderboard()
            if ok(reply):
                break
        return reply

    def win_classic(self):
        """Classic level 1 from the main screen to its win, a target every 3 frames."""
        self.tap_named("playButton")
        self.send({"cmd": "step", "seconds": 1.5})
        self.tap_named("modeBalloons[1]")
        self.send({"cmd": "step", "seconds": 1.5})
        self.tap_named("levelBalloons[1]")
        self.send({"cmd": "step", "seconds": 1.5})
        self.tap_named("nextButton")
        self.send({"cmd": "step", "seconds": 1.2})
        for _ in range(2000):
            layer = runs._find(self.send({"cmd": "tree"})["tree"], "balloonLayer")
            targets = sorted((b for b in layer["children"] if "tag" in b and b.get("opacity") == 250),
                             key=lambda b: b["tag"])
            if not targets:
                self.send({"cmd": "step", "seconds": FRAME})
                continue
            x, y = runs._centre(targets[0])
            reply = self.send({"cmd": "tap", "x": x, "y": y})
            ended = runs._ended(reply)
            if ended:
                return ended["row"]
            self.send({"cmd": "step", "seconds": 3 * FRAME})
        raise AssertionError("the game did not end")

    def quit(self):
        self.send({"cmd": "quit"})
        return self.close()

    def kill(self):
        self.proc.kill()
        return self.close()

    def close(self):
        self.proc.stdin.close()
        err = self.proc.stderr.read()
        status = self.proc.wait(timeout=30)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return status, err


def waiting_in(data):
    """The save's runs to send, as (server, score) pairs."""
    db = sqlite3.connect(os.path.join(data, "progress.db"))
    try:
        return db.execute("SELECT server, score FROM submissions ORDER BY id").fetchall()
    finally:
        db.close()


def runs_of(name):
    return int(st.psql("SELECT count(*) FROM runs JOIN players ON players.id = runs.player_id "
                       "WHERE players.name = '%s'" % name))


def refused_in(data):
    """The save's runs refused for good, as (score, tries, reason) triples."""
    db = sqlite3.connect(os.path.join(data, "progress.db"))
    try:
        return db.execute("SELECT score, tries, reason FROM submissions WHERE refused_at IS NOT NULL "
                          "ORDER BY id").fetchall()
    finally:
        db.close()


class Offline(unittest.TestCase):
    def play_offline(self, data, url, name):
        """Nothing answers: the name is kept, the won game's run waits in the save."""
        g = Game(data, url)
        g.send({"cmd": "step", "seconds": 3.5})
        g.tap_named("leaderboardButton")
        g.send({"cmd": "step", "seconds": 0.2})
        for code in st.key_codes(name) + [1040]:
            g.send({"cmd": "key", "code": code})
        g.send({"cmd": "step", "seconds": 0.2})
        g.tap_named("backButton")
        g.send({"cmd": "step", "seconds": 0.2})
        row = g.win_classic()
        self.assertEqual(row["outcome"], "won")
        g.send({"cmd": "step", "seconds": 5})
        reply = g.leaderboard()
        self.assertEqual(reply["status"], "offline", reply)
        self.assertEqual(reply["submissions"], {"waiting": 1, "sent": 0, "refused": 0})
        self.assertEqual(g.quit()[0], 0)
        self.assertEqual(waiting_in(data), [(url, row["score"])])
        return row

    def test_a_run_played_offline_is_sent_once_across_a_restart_and_a_kill(self):
        port = free_port()
        url = "http://127.0.0.1:%d" % port
        name = st.fresh_name("off").replace("_", " ")
        with tempfile.TemporaryDirectory() as data:
            row = self.play_offline(data, url, name)

            # The server answers again. The next run of the game registers the name and sends
            # the run; it is killed after the server stored it, before the answer reached it.
            server = ServerOn(port)
            try:
                g = Game(data, url)
                for _ in range(600):
                    g.send({"cmd": "step", "seconds": FRAME})
                    if runs_of(name) == 1:
                        break
                self.assertEqual(runs_of(name), 1, "the waiting run never reached the server")
                g.kill()
                self.assertEqual(waiting_in(data), [(url, row["score"])],
                                 "the run left the save before the game heard the server take it")

                # Sent again by the run after: the server knows it by its digest, the save lets
                # it go, and the server holds it once. (The server takes one run a second a
                # player by its own clock, which the game's virtual one would outrun.)
                time.sleep(1.1)
                g = Game(data, url)
                reply = g.until(lambda r: r["submissions"]["waiting"] == 0, tries=40)
                self.assertEqual(reply["submissions"], {"waiting": 0, "sent": 1, "refused": 0}, reply)
                self.assertEqual(reply["status"], "idle", reply)
                status, err = g.quit()
                self.assertEqual(status, 0, err)
                self.assertEqual(waiting_in(data), [])
                self.assertEqual(runs_of(name), 1)
                status, board = server.board("mode/classic/1", query="?limit=100")
                self.assertEqual(status, 200, board)
                self.assertEqual([e["score"] for e in board["top"] if e["name"] == name], [row["score"]])

                # And a later run of the game sends nothing more.
                g = Game(data, url)
                g.send({"cmd": "step", "seconds": 5})
                self.assertEqual(g.leaderboard()["submissions"]["sent"], 0)
                g.quit()
                self.assertEqual(runs_of(name), 1)
            finally:
                server.stop()

    def test_a_forged_run_stays_refused_with_its_reason_and_is_never_sent_again(self):
        port = free_port()
        url = "http://127.0.0.1:%d" % port
        name = st.fresh_name("fg").replace("_", " ")
        with tempfile.TemporaryDirectory() as data:
            row = self.play_offline(data, url, name)
            # The claimed score raised in the save while the game was closed.
            db = sqlite3.connect(os.path.join(data, "progress.db"))
            db.execute("UPDATE submissions SET score = score + 1")
            db.commit()
            db.close()
            server = ServerOn(port)
            try:
                g = Game(data, url)
                reply = g.until(lambda r: r["submissions"]["waiting"] == 0, tries=40)
                self.assertEqual(reply["submissions"], {"waiting": 0, "sent": 0, "refused": 1}, reply)
                self.assertEqual(reply["status"], "idle", reply)
                status, err = g.quit()
                self.assertEqual(status, 0, err)
                self.assertEqual(err.count("a run was refused for good"), 1, err)
                refused = refused_in(data)
                self.assertEqual(len(refused), 1, refused)
                score, tries, reason = refused[0]
                self.assertEqual((score, tries), (row["score"] + 1, 1))
                self.assertIn("the replayed score is %d" % row["score"], reason)

                # The next run of the game keeps it refused and sends it no more.
                g = Game(data, url)
                for _ in range(10):
                    g.send({"cmd": "step", "seconds": 0.5})
                reply = g.leaderboard()
                status, err = g.quit()
                self.assertEqual(status, 0, err)
                self.assertNotIn("refused for good", err)
                self.assertEqual(reply["submissions"], {"waiting": 0, "sent": 0, "refused": 1}, reply)
                self.assertEqual(refused_in(data), refused)
                self.assertEqual(runs_of(name), 0)
            finally:
                server.stop()


class Forgotten(unittest.TestCase):
    """A server that forgets the player's token: the name registered again once and kept, or,
    when it cannot be, the leaderboard saying so and the run waiting for another name."""

    def setUp(self):
        self.port = free_port()
        self.url = "http://127.0.0.1:%d" % self.port
        self.server = ServerOn(self.port)
        self.data = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.server.stop()
        self.data.cleanup()

    def type_name(self, g, name):
        g.tap_named("leaderboardButton")
        g.send({"cmd": "step", "seconds": 0.2})
        for code in st.key_codes(name) + [1040]:
            g.send({"cmd": "key", "code": code})
        g.send({"cmd": "step", "seconds": 0.5})

    def registered(self, name):
        """A game on the save registers the name, and is closed."""
        g = Game(self.data.name, self.url)
        g.send({"cmd": "step", "seconds": 3.5})
        self.type_name(g, name)
        reply = g.leaderboard()
        self.assertTrue(reply["registered"], reply)
        self.assertEqual(g.quit()[0], 0)

    def played(self):
        """A new run of the game wins Classic level 1; its run goes to the server."""
        g = Game(self.data.name, self.url)
        g.send({"cmd": "step", "seconds": 3.5})
        row = g.win_classic()
        self.assertEqual(row["outcome"], "won")
        return g, row

    def test_a_player_the_server_forgot_keeps_its_name(self):
        name = st.fresh_name("fo").replace("_", " ")
        self.registered(name)
        # The server's players started afresh: this one is gone, its name free.
        st.psql("DELETE FROM players WHERE name = '%s'" % name)
        g, row = self.played()
        reply = g.until(lambda r: r["submissions"]["sent"])
        self.assertEqual(reply["submissions"], {"waiting": 0, "sent": 1, "refused": 0}, reply)
        self.assertEqual((reply["name"], reply["registered"], reply["nameProblem"]), (name, True, ""), reply)
        status, err = g.quit()
        self.assertEqual(status, 0, err)
        self.assertEqual(int(st.psql("SELECT count(*) FROM players WHERE name = '%s'" % name)), 1)
        self.assertEqual(runs_of(name), 1)

    def test_a_name_that_cannot_be_kept_is_shown_and_the_run_waits_for_another(self):
        name = st.fresh_name("lo").replace("_", " ")
        self.registered(name)
        # The server knows the save's token no more, and its player still holds the name.
        db = sqlite3.connect(os.path.join(self.data.name, "progress.db"))
        db.execute("UPDATE online SET token = ?", ("f" * 64,))
        db.commit()
        db.close()
        problem = "Your name %s could not be kept: that name is taken" % name
        g, row = self.played()
        reply = g.until(lambda r: r["nameProblem"])
        self.assertEqual(reply["nameProblem"], problem, reply)
        self.assertIsNone(reply["name"], reply)
        self.assertEqual(reply["submissions"], {"waiting": 1, "sent": 0, "refused": 0}, reply)
        self.assertEqual(g.quit()[0], 0)

        # The next run of the game still says so on the leaderboard, the name's entry open.
        g = Game(self.data.name, self.url)
        g.send({"cmd": "step", "seconds": 3.5})
        g.tap_named("leaderboardButton")
        g.send({"cmd": "step", "seconds": 0.2})
        tree = g.send({"cmd": "tree"})["tree"]
        self.assertEqual(runs._find(tree, "statusLabel")["text"], problem)
        self.assertEqual(runs._find(tree, "nameLabel")["text"], "Your name: _")
        other = st.fresh_name("ne").replace("_", " ")
        for code in st.key_codes(other) + [1040]:
            g.send({"cmd": "key", "code": code})
        reply = g.until(lambda r: r["submissions"]["sent"])
        self.assertEqual(reply["submissions"], {"waiting": 0, "sent": 1, "refused": 0}, reply)
        self.assertEqual((reply["name"], reply["nameProblem"]), (other, ""), reply)
        status, err = g.quit()
        self.assertEqual(status, 0, err)
        self.assertEqual(runs_of(other), 1)
        self.assertEqual(runs_of(name), 0)


def setUpModule():
    st.setUpModule()


def tearDownModule():
    st.tearDownModule()


if __name__ == "__main__":
    st.BUILD, st.SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    st.GAME = os.path.join(st.BUILD, "app", "tunepop")
    st.SERVER = os.path.join(st.BUILD, "server", "tunepop-server")
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
