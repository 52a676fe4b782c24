#!/usr/bin/python3
"""The browser build in a real headless Chromium, driven through the DevTools protocol.

    web_test.py BUILD_WEB_DIR DESKTOP_BINARY [--jobs N] [-k PATTERN]...

Runs the tests beside this file (test_*.py, on the page harness in harness.py) side by side:
each test in a process of its own with its own browsers, up to N at once (TUNEPOP_WEB_JOBS_TESTS,
else as many as the cores this process may use, 2 to 4), all on one page server.
-k keeps the tests whose name holds PATTERN (or matches it, with * or ?), as unittest's -k does.
A failed test's whole output is printed after the run.
"""

import argparse
import concurrent.futures
import fnmatch
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

# The longest first, so that no long test starts last while the others are done.
LONGEST_FIRST = ["test_monkey", "test_builds", "test_saving", "test_play"]


def test_ids(patterns):
    suite = unittest.defaultTestLoader.discover(str(HERE), pattern="test_*.py", top_level_dir=str(HERE))

    def flat(s):
        for t in s:
            if isinstance(t, unittest.TestSuite):
                yield from flat(t)
            else:
                yield t
    ids = []
    for test in flat(suite):
        if isinstance(test, unittest.loader._FailedTest):  # noqa: SLF001 - a module that did not import
            raise SystemExit(f"web_test: {test.id()} did not load:\n{test._exception}")  # noqa: SLF001
        ids.append(test.id())

    def kept(name):
        return not patterns or any(fnmatch.fnmatchcase(name, p if any(c in p for c in "*?[") else f"*{p}*")
                                   for p in patterns)
    ids = [i for i in ids if kept(i)]
    rank = {m: n for n, m in enumerate(LONGEST_FIRST)}
    return sorted(ids, key=lambda i: rank.get(i.split(".")[0], len(rank)))


def run_one(test_id, env):
    started = time.monotonic()
    proc = subprocess.run([sys.executable, "-m", "unittest", "-v", test_id], cwd=HERE, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return test_id, proc.returncode, proc.stdout, time.monotonic() - started


def default_jobs():
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
    return max(2, min(4, cores))


def main():
    parser = argparse.ArgumentParser(usage=__doc__.splitlines()[2].strip())
    parser.add_argument("web_dir", type=Path)
    parser.add_argument("desktop", type=Path)
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("TUNEPOP_WEB_JOBS_TESTS", "0")) or None)
    parser.add_argument("-k", dest="patterns", action="append", default=[])
    args = parser.parse_args()
    jobs = args.jobs or default_jobs()

    import harness
    harness.WEB_DIR = args.web_dir.resolve()
    harness.start_server()
    env = dict(os.environ, TUNEPOP_WEB_DIR=str(harness.WEB_DIR), TUNEPOP_DESKTOP=str(args.desktop.resolve()),
               TUNEPOP_WEB_URL=harness.BASE_URL)
    os.environ.update(env)
    try:
        ids = test_ids(args.patterns)
        if not ids:
            print("web_test: no test matches", file=sys.stderr)
            return 2
        print(f"web_test: {len(ids)} tests, {jobs} at once", flush=True)
        started = time.monotonic()
        failed = []
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            runs = [pool.submit(run_one, i, env) for i in ids]
            for run in concurrent.futures.as_completed(runs):
                test_id, code, output, took = run.result()
                print(f"{'ok  ' if code == 0 else 'FAIL'} {test_id} ({took:.1f} s)", flush=True)
                if code != 0:
                    failed.append((test_id, output))
        for test_id, output in failed:
            print(f"\n==== {test_id}\n{output}", flush=True)
        print(f"web_test: {len(ids) - len(failed)} of {len(ids)} passed in {time.monotonic() - started:.0f} s",
              flush=True)
        return 1 if failed else 0
    finally:
        harness.stop_server()


if __name__ == "__main__":
    sys.exit(main())
