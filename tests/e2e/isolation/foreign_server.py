"""The foreign side of the bridge isolation test: a loopback HTTP server whose pages run the same attack
as the probe's data: and sandboxed frames. It records every request it receives, one line each, and
answers only on 127.0.0.1.

    python3 foreign_server.py PAGE_DIR PORT_FILE REQUEST_LOG
"""
import http.server
import sys

page_dir, port_file, request_log = sys.argv[1:4]
with open(f"{page_dir}/attack.js", encoding="utf-8") as source:
    attack = source.read()


class Foreign(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        # The test's own readiness check is not a request of the window's.
        if self.path != "/ready":
            with open(request_log, "a", encoding="utf-8") as out:
                out.write(f"{self.command} {self.path} (from {self.headers.get('Origin') or self.headers.get('Referer') or '-'})\n")
        kind = self.path.strip("/").split(".")[0] or "index"
        body = f"<!doctype html><meta charset='UTF-8'><script>{attack}\nkestroAttack('foreign-{kind}');</script>".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_GET

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Foreign)
with open(port_file, "w", encoding="utf-8") as out:
    out.write(f"{server.server_address[1]}\n")
server.serve_forever()
