"""A loopback model server in a process of its own, for tests that limit or
fork the process under test (a server in that process would share its
limits and its fork).

    python model_server.py [--silent]

prints the port it listens on (127.0.0.1), then serves until killed:
- POST .../v1/chat/completions: an OpenAI-compatible chat completion stream
  whose reply text is as many bytes as the request's "max_tokens" asks
  (10 when absent), in pieces of at most 1000 bytes;
- POST .../api/chat: an Ollama chat stream, sized the same way;
- GET .../v1/models and .../api/tags: a listing of one model, "m".
With --silent it takes every connection and its request and never answers.
"""
import functools
import http.server
import json
import socketserver
import sys
import threading

PIECE = 1000


def openai_stream(size):
    def frame(delta, finish=None):
        body = {"id": "c", "model": "m", "object": "chat.completion.chunk",
                "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
        return "data: " + json.dumps(body) + "\n\n"
    pieces = [frame({"role": "assistant", "content": ""})]
    pieces += [frame({"content": "x" * min(PIECE, size - start)}) for start in range(0, size, PIECE)]
    pieces += [frame({}, "stop"), "data: [DONE]\n\n"]
    return "".join(pieces).encode()


def ollama_stream(size):
    pieces = [json.dumps({"message": {"role": "assistant", "content": "x" * min(PIECE, size - start)},
                          "done": False}) + "\n" for start in range(0, size, PIECE)]
    pieces.append(json.dumps({"message": {"content": ""}, "done": True}) + "\n")
    return "".join(pieces).encode()


# Built once per size: a 20 MB reply is asked for again and again.
@functools.lru_cache(maxsize=8)
def reply(path, size):
    if path.endswith("/v1/chat/completions"):
        return "text/event-stream", openai_stream(size)
    return "application/x-ndjson", ollama_stream(size)


class Answer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, content_type, body):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.endswith("/v1/models"):
            self.send("application/json", json.dumps({"object": "list", "data": [{"id": "m"}]}).encode())
        elif self.path.endswith("/api/tags"):
            self.send("application/json", json.dumps({"models": [{"name": "m"}]}).encode())
        else:
            self.send_error(404)

    def do_POST(self):
        request = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
        size = request.get("max_tokens") or (request.get("options") or {}).get("num_predict") or 10
        self.send(*reply(self.path, size))


class Silent(http.server.BaseHTTPRequestHandler):
    def handle(self):
        self.rfile.readline()
        threading.Event().wait()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 64

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-reply (a limited or killed process) is no news


def main():
    server = Server(("127.0.0.1", 0), Silent if "--silent" in sys.argv else Answer)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
