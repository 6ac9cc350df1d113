#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for the transfer tests.

PUT  /<folder>/<name>    stores the body under <root>/depot/<folder>/<name>
                         when the Basic account matches (401 otherwise).
GET  /Php/Mail_Simple.php?...  appends the raw request target to
                         <root>/mails.txt and answers "OK".
GET  /<path>             serves <root>/www/<path>.

Prints the port on the first line of its output once it listens.
"""
import base64
import http.server
import os
import ssl
import sys


def main():
    cert, key, root, account = sys.argv[1:5]
    expected = "Basic " + base64.b64encode(account.encode()).decode()

    def inside(base, path):
        full = os.path.realpath(os.path.join(base, path.lstrip("/")))
        if not full.startswith(os.path.realpath(base) + os.sep):
            return None
        return full

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, code, body=b""):
            self.send_response(code)
            if code == 401:
                self.send_header("WWW-Authenticate", 'Basic realm="test"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_PUT(self):
            length = int(self.headers.get("Content-Length", "0"))
            if self.headers.get("Authorization") != expected:
                # Read what was sent so the client sees the answer.
                remaining = length
                while remaining > 0:
                    chunk = self.rfile.read(min(remaining, 65536))
                    if not chunk:
                        break
                    remaining -= len(chunk)
                self.answer(401)
                return
            target = inside(os.path.join(root, "depot"), self.path)
            if target is None:
                self.answer(403)
                return
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as out:
                remaining = length
                while remaining > 0:
                    chunk = self.rfile.read(min(remaining, 65536))
                    if not chunk:
                        break
                    out.write(chunk)
                    remaining -= len(chunk)
            self.answer(201, b"stored")

        def do_GET(self):
            if self.path.startswith("/Php/Mail_Simple.php"):
                with open(os.path.join(root, "mails.txt"), "a") as log:
                    log.write(self.path + "\n")
                self.answer(200, b"OK")
                return
            target = inside(os.path.join(root, "www"), self.path)
            if target is None or not os.path.isfile(target):
                self.answer(404)
                return
            with open(target, "rb") as f:
                self.answer(200, f.read())

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
