#!/usr/bin/env python3
"""Serves the browser build (index.html, tunepop.js, .wasm, .data) on 127.0.0.1.

    web_serve.py DIR [--port N]

Only those files are served, each with its proper type; everything else is 404.
"""

import argparse
import functools
import http.server
import sys
from pathlib import Path

FILES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/tunepop.js": ("tunepop.js", "text/javascript; charset=utf-8"),
    "/tunepop.wasm": ("tunepop.wasm", "application/wasm"),
    "/tunepop.data": ("tunepop.data", "application/octet-stream"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def __init__(self, *args, root, **kwargs):
        self.root = root
        super().__init__(*args, **kwargs)

    def do_GET(self):
        self.answer(body=True)

    def do_HEAD(self):
        self.answer(body=False)

    def answer(self, body):
        entry = FILES.get(self.path.split("?", 1)[0])
        path = self.root / entry[0] if entry else None
        if not path or not path.is_file():
            self.send_error(404)
            return
        data = path.read_bytes()
        self.send_response(200)
        self.send_header("Content-Type", entry[1])
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if body:
            self.wfile.write(data)

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", type=Path)
    parser.add_argument("--port", type=int, default=8000)
    args = parser.parse_args()
    handler = functools.partial(Handler, root=args.root.resolve())
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as e:
        print(f"web: cannot serve on 127.0.0.1:{args.port}: {e.strerror}", file=sys.stderr)
        return 1
    print(f"web: serving tunepop at http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
