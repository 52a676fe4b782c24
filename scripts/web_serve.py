#!/usr/bin/env python3
"""Serves the browser build on 127.0.0.1: the page, its worker and manifest, the loader, the
program, the packed data and the icons, each with its proper type.

    web_serve.py DIR [--port N]

Only the files build.json names are served; everything else is 404. A file asked for under
its content name (?v=HASH) is sent as cacheable for ever; under another hash it is 404, so no
cache keeps one build's file under another's name. The page and the worker are asked for
again each time. The build's .br or .gz copy goes out where the browser takes it.
"""

import argparse
import functools
import http.server
import json
import sys
import urllib.parse
from pathlib import Path

TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".data": "application/octet-stream",
    ".webmanifest": "application/manifest+json",
    ".png": "image/png",
    ".webp": "image/webp",
    ".ttf": "font/ttf",
    ".ttc": "font/collection",
}
ENCODINGS = [("br", ".br"), ("gzip", ".gz")]


def accepted(header):
    """The content codings an Accept-Encoding header allows (q=0 refuses one)."""
    took = set()
    for item in (header or "").split(","):
        name, _, params = item.strip().partition(";")
        q = 1.0
        for p in params.split(";"):
            key, _, val = p.strip().partition("=")
            if key == "q":
                try:
                    q = float(val)
                except ValueError:
                    q = 0
        if name and q > 0:
            took.add(name.strip().lower())
    return took


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # one connection for many files, as a phone's browser keeps

    def __init__(self, *args, root, **kwargs):
        self.root = root
        super().__init__(*args, **kwargs)

    def do_GET(self):
        self.answer(body=True)

    def do_HEAD(self):
        self.answer(body=False)

    def build(self):
        try:
            return json.loads((self.root / "build.json").read_text())
        except (OSError, ValueError):
            return {"files": {}}

    def answer(self, body):
        parsed = urllib.parse.urlsplit(self.path)
        name = parsed.path.lstrip("/") or "index.html"
        asked = urllib.parse.parse_qs(parsed.query).get("v", [None])[0]
        entry = self.build()["files"].get(name) if "/" not in name else None
        path = self.root / name
        if not entry or Path(name).suffix not in TYPES or not path.is_file() or \
                (asked is not None and asked != entry["hash"]):
            self.send_error(404)
            return
        encoding = None
        took = accepted(self.headers.get("Accept-Encoding"))
        for coding, suffix in ENCODINGS:
            packed = path.with_name(path.name + suffix)
            if coding in took and packed.is_file():
                encoding, path = coding, packed
                break
        tag = f'"{entry["hash"]}{"-" + encoding if encoding else ""}"'
        fresh = tag in [t.strip() for t in (self.headers.get("If-None-Match") or "").split(",")]
        data = b"" if fresh else path.read_bytes()
        self.send_response(304 if fresh else 200)
        self.send_header("Content-Type", TYPES[Path(name).suffix])
        self.send_header("Content-Length", str(len(data)))
        if encoding:
            self.send_header("Content-Encoding", encoding)
        if any((self.root / (name + s)).is_file() for _, s in ENCODINGS):
            self.send_header("Vary", "Accept-Encoding")
        if asked is not None and entry.get("immutable"):
            self.send_header("Cache-Control", "public, max-age=31536000, immutable")
        else:
            self.send_header("Cache-Control", "no-cache")
        self.send_header("ETag", tag)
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
    server.daemon_threads = True
    print(f"web: serving tunepop at http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
