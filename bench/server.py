#!/usr/bin/python3
"""tunepop-server's figures, against a real PostgreSQL and Redis (scripts/services).

    server.py BUILD_DIR SOURCE_DIR OUT.json

- verified runs a second a core: one verifier, runs sent by 8 clients at once; the runs
  replayed over the CPU time the verifier and its replaying children used (three rounds:
  the median, and the range);
- board reads with 200 clients on loopback (wrk, 100 against each of two server
  processes): reads a second and the p99 latency, on a board of 10,000 players (three
  rounds of 10 s: the median, and the range), with the CPU time a read cost the servers,
  PostgreSQL, Redis and wrk itself; the top page alone, then with `around=me`, each read
  by one of 9,898 players' tokens at random (the first read by a token in a process takes
  it from PostgreSQL: a warm-up round goes before);
- run as root, the servers, Redis and wrk run at nice -10 (TUNEPOP_BENCH_NICE says
  otherwise, 0 for none), so the figures are theirs rather than the other work's on a
  shared machine;
- the rank of one player among a million on a board: the latency of its board answer
  (`around=me`) with the ranks in Redis, rebuilt by the servers from PostgreSQL.
"""

import concurrent.futures
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "server"))
import runs  # noqa: E402

build, source, out = sys.argv[1:4]
services = tempfile.mkdtemp(prefix="tunepop-bench-")
env = dict(os.environ, TUNEPOP_PG_FSYNC="off")
subprocess.run([os.path.join(source, "scripts", "services"), "start", services], check=True, env=env,
               stdout=subprocess.DEVNULL)
with open(os.path.join(services, "env")) as f:
    urls = dict(line.split("=", 1) for line in f.read().split())
server_bin = os.path.join(build, "server", "tunepop-server")
nice = int(os.environ.get("TUNEPOP_BENCH_NICE", "-10" if os.geteuid() == 0 else "0"))
niced = ["nice", "-n", str(nice)] if nice else []
servers = []
figures = {}


def psql(query):
    cmd = ["/usr/lib/postgresql/15/bin/psql", urls["database"], "-qtAc", query]
    if os.geteuid() == 0:
        cmd = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + cmd
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.strip()


def start(*extra):
    p = subprocess.Popen(niced + [server_bin, "--listen", "127.0.0.1:0", "--database", urls["database"], "--redis",
                          urls["redis"], *extra], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    port = int(p.stdout.readline().rsplit(":", 1)[1])
    servers.append(p)
    return p, port


def call(port, method, path, body=None, token=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    headers = {"Authorization": "Bearer " + token} if token else {}
    c.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
    r = c.getresponse()
    data = json.loads(r.read())
    c.close()
    return r.status, data


def redis(*args):
    return subprocess.run(["redis-cli", "-s", urls["redis"][len("unix://"):], *args], capture_output=True,
                          text=True, check=True).stdout.strip()


def forget(board):
    """Rows were written to PostgreSQL behind the servers' backs: as if Redis had lost the board."""
    redis("DEL", "tunepop:built:" + board, "tunepop:board:" + board)


def built(board):
    return redis("EXISTS", "tunepop:built:" + board) == "1"


def cpu_seconds(pid):
    """User and system time of a process and of its children it has waited for."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return sum(int(x) for x in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def pids_of_services():
    """PostgreSQL's processes (the postmaster's children) and Redis's."""
    postmaster = int(open(os.path.join(services, "pg", "postmaster.pid")).read().split()[0])
    children = subprocess.run(["pgrep", "-P", str(postmaster)], capture_output=True, text=True).stdout.split()
    return [int(x) for x in children], [int(open(os.path.join(services, "redis.pid")).read())]


def cpu_now(pid):
    """User and system time of a running process (0 once it is gone)."""
    try:
        fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return sum(int(x) for x in fields[11:13]) / os.sysconf("SC_CLK_TCK")


def spread(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


figures["machine_cores"] = os.cpu_count()
figures["niceness"] = nice
if nice:
    subprocess.run(["renice", "-n", str(nice), "-p", open(os.path.join(services, "redis.pid")).read().strip()],
                   check=True, stdout=subprocess.DEVNULL)
figures["machine_load_at_start"] = os.getloadavg()[0]
ROUNDS = 3
try:
    # Verified runs a second a core.
    recording, row = runs.play_classic(os.path.join(build, "app", "tunepop"), 5, gap_frames=20)
    proc, port = start("--verifiers", "1")
    with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
        verifier = int(f.read().split()[0])  # the server's one child: its verifier
    per_round = 200
    players = [call(port, "POST", "/api/players", {"name": "bench%d" % i})[1]["token"]
               for i in range(1 + ROUNDS * per_round)]
    # The first run: the verifier learns the fonts the game opens.
    call(port, "POST", "/api/runs", {"recording": recording, "score": row["score"]}, players[0])
    per_cpu, per_wall = [], []
    for r in range(ROUNDS):
        before, t0 = cpu_seconds(verifier), time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            statuses = list(pool.map(lambda t: call(port, "POST", "/api/runs",
                                                    {"recording": recording, "score": row["score"]}, t)[0],
                                     players[1 + r * per_round:1 + (r + 1) * per_round]))
        wall, cpu = time.monotonic() - t0, cpu_seconds(verifier) - before
        replayed = sum(1 for s in statuses if s in (200, 201, 409))  # 409: replayed, then another's run
        per_cpu.append(replayed / cpu)
        per_wall.append(replayed / wall)
    figures["verified_runs_per_cpu_second"] = statistics.median(per_cpu)
    figures["verified_runs_per_cpu_second_rounds"] = per_cpu
    figures["verified_runs_per_second_one_verifier"] = statistics.median(per_wall)
    figures["verified_run_seconds_of_play"] = round(float(runs.lines_of(recording)[-2]["t"]), 1)
    proc.terminate()
    proc.wait()
    servers.remove(proc)

    # Board reads: 10,000 players on mode/arcade, 200 clients against two processes.
    psql("INSERT INTO players (name, name_key, token_hash) SELECT 'p' || i, 'p' || i, sha256(('t' || i)::bytea) "
         "FROM generate_series(1, 1000000) i")
    psql("INSERT INTO runs (digest, player_id, board, score, rank_score, version, recording) "
         "VALUES ('\\x00', 1, 'mode/arcade', 0, 0, 'bench', '')")
    psql("INSERT INTO bests (board, player_id, rank_score, score, run_digest) SELECT 'mode/zen/1', id, "
         "(id * 7919) % 100000, (id * 7919) % 100000, '\\x00' FROM players WHERE name LIKE 'p%' AND id < 10500")
    forget("mode/zen/1")  # before the board is listed: no rebuild has begun on a part of it
    psql("INSERT INTO boards VALUES ('mode/zen/1') ON CONFLICT DO NOTHING")
    (a, port_a), (b, port_b) = start("--verifiers", "1"), start("--verifiers", "1")
    for _ in range(600):  # the ranks are built from PostgreSQL by the servers themselves
        if built("mode/zen/1"):
            break
        time.sleep(0.1)
    figures["board_players"] = call(port_a, "GET", "/api/boards/mode/zen/1")[1]["players"]
    def ms(text):
        value, unit = re.match(r"([0-9.]+)(us|ms|s|m)", text).groups()
        return float(value) * {"us": 0.001, "ms": 1, "s": 1000, "m": 60000}[unit]

    me_script = os.path.join(services, "around-me.lua")
    with open(me_script, "w") as f:  # players 602 to 10,499 are on the board: tokens t1 to t9898
        f.write('request = function()\n'
                '  return wrk.format("GET", "/api/boards/mode/zen/1?limit=20&around=me",\n'
                '                    {["Authorization"] = "Bearer t" .. math.random(1, 9898)})\n'
                'end\n')

    def read_rounds(prefix, extra, count):
        rounds = {"reads": [], "p99": [], "p50": [], "errors": 0, "cpu": [], "load": []}
        for _ in range(count):
            pg, rd = pids_of_services()
            groups = {"servers": [a.pid, b.pid], "postgres": pg, "redis": rd}
            before = {k: {p: cpu_now(p) for p in v} for k, v in groups.items()}
            load = os.getloadavg()[0]
            waits = [subprocess.Popen(niced + ["wrk", "-t2", "-c100", "-d10s", "--latency", *extra,
                                               "http://127.0.0.1:%d/api/boards/mode/zen/1?limit=20" % p],
                                      stdout=subprocess.PIPE, text=True) for p in (port_a, port_b)]
            time.sleep(9.5)  # the CPU time of each side, taken before wrk ends
            used = {k: sum(cpu_now(p) - before[k].get(p, 0) for p in v) for k, v in groups.items()}
            used["wrk"] = sum(cpu_now(w.pid) for w in waits)
            reports = [w.communicate()[0] for w in waits]
            reads = sum(float(re.search(r"Requests/sec:\s+([0-9.]+)", r).group(1)) for r in reports)
            rounds["reads"].append(reads)
            rounds["p99"].append(max(ms(re.search(r"^\s+99%\s+(\S+)", r, re.M).group(1)) for r in reports))
            rounds["p50"].append(max(ms(re.search(r"^\s+50%\s+(\S+)", r, re.M).group(1)) for r in reports))
            rounds["errors"] += sum(int(m) for r in reports for m in re.findall(r"Non-2xx or 3xx responses: (\d+)", r))
            rounds["cpu"].append({k: v / (reads * 9.5) * 1e6 for k, v in used.items()})
            rounds["load"].append((load + os.getloadavg()[0]) / 2)
        if not prefix:
            return
        figures[prefix + "s_per_second"] = statistics.median(rounds["reads"])
        figures[prefix + "_p99_ms"] = statistics.median(rounds["p99"])
        figures[prefix + "_p50_ms"] = statistics.median(rounds["p50"])
        figures[prefix + "_rounds"] = {k: spread(rounds[k]) for k in ("reads", "p99", "p50", "load")}
        figures[prefix + "_round_count"] = count
        figures[prefix + "_errors"] = rounds["errors"]
        figures[prefix + "_cpu_us_a_read"] = {k: round(statistics.median(c[k] for c in rounds["cpu"]), 1)
                                             for k in rounds["cpu"][0]}

    read_rounds("board_read", [], ROUNDS)
    read_rounds(None, ["-s", me_script], 1)  # each process takes the tokens from PostgreSQL once
    read_rounds("board_me_read", ["-s", me_script], ROUNDS)

    # The rank of one among a million.
    psql("INSERT INTO bests (board, player_id, rank_score, score, run_digest) SELECT 'mode/arcade', id, "
         "(id * 7919) % 1000003, (id * 7919) % 1000003, '\\x00' FROM players WHERE name LIKE 'p%'")
    forget("mode/arcade")
    psql("INSERT INTO boards VALUES ('mode/arcade') ON CONFLICT DO NOTHING")
    psql("ANALYZE bests")
    me = "t500000"

    def rank_latency(n=200):
        times = []
        for _ in range(n):
            t = time.perf_counter()
            status, reply = call(port_a, "GET", "/api/boards/mode/arcade?around=me", token=me)
            times.append((time.perf_counter() - t) * 1000)
        return statistics.median(times), reply

    for _ in range(1200):  # rebuilt from PostgreSQL by the servers
        if built("mode/arcade"):
            break
        time.sleep(0.1)
    figures["rank_among_a_million_ms"], reply = rank_latency()
    figures["rank_among_a_million_players"] = reply["players"]
    figures["rank_among_a_million_rank"] = reply["me"]["rank"]
finally:
    for p in servers:
        p.terminate()
        p.wait()
    subprocess.run([os.path.join(source, "scripts", "services"), "stop", services], stdout=subprocess.DEVNULL)
    subprocess.run(["rm", "-rf", services])

figures["machine_load_at_end"] = os.getloadavg()[0]
json.dump(figures, open(out, "w"), indent=1)
for k, v in figures.items():
    print("%s: %s" % (k, round(v, 3) if isinstance(v, float) else v))
