#!/usr/bin/env python3
"""vboard serve without a browser: a WebSocket client of its own (standard
library only) and raw HTTP requests against a running server.

  check_serve.py VBOARD GOLDEN_DIR CASE [IMAGE.elf]

CASE is one of:
  refusals  paths that leave the web root, folders, other methods, other hosts,
            origins that only look local, two Host headers, an oversized
            WebSocket message, malformed and unknown messages and a client gone
            mid-frame: each refused, and the server serves on
  ports     a busy port is one error line and exit status 2; --port 0 takes a
            free port and prints its address first
  board     the board through the WebSocket: the main menu's screenshot equals
            the golden picture, DOWN then SELECT opens the UART settings, "connect"
            on the UART is answered "hello: >", the reset button restarts the
            firmware, and the recorded session replays with vboard scenario
  board_thumb  the same on the Cortex-M0 image IMAGE.elf (--engine thumb),
            replayed on it
  unbuilt   a web root without index.html answers / with a page that says so
  show      with --show on a terminal, the address comes first, the picture then
            names it, and Ctrl-D there ends the server
  show_keys with --show in an 80 x 24 terminal, the terminal's arrow, Enter and
            typed keys are recorded with their virtual times (a press held a
            person's press) and the recording replays to the same screen; in a
            terminal too small for the picture the keys do not reach the board;
            Ctrl-C ends the server
  flood     a page that floods the board with button messages, then with UART
            bytes: vboard's memory stays bounded, the page is slowed by its
            WebSocket, an input sent after the flood is seen, and SIGTERM ends
            the server promptly while the flood goes on
  descriptors  with few file descriptors, more silent and half-sent connections
            and more pages than it has room for: the server does not spin, a
            request still gets its answer, a page over the cap is closed with
            the reason; and out of descriptors altogether, it waits without
            spinning and answers once one is free
  timeouts  a head sent too slowly is cut at the head's time; a slow reader that
            keeps reading gets the whole of a large file (streamed: the server's
            memory does not grow by the file), one that stops is cut; a page
            that answers no ping is closed, one that answers stays
  session_vcd  at --speed max with a short window, /session.vcd is a valid VCD
            of the window's last stretch, equal to that stretch of vboard run's
            trace, and the disk holds two segments
  busy_board  with the board's thread held up (its terminal is not read), files
            and the screenshot are answered while /scenario.yaml waits for it
"""
import base64
import fcntl
import hashlib
import json
import os
import pty
import re
import resource
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import zlib
from pathlib import Path

TIMEOUT = 20  # wall seconds for anything to happen; never a measure of speed


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


class Server:
    """vboard serve on a free port, with its standard error collected."""

    def __init__(self, vboard, *args, web_root=None, env=None, preexec_fn=None):
        self.tmp = tempfile.TemporaryDirectory()
        self.err_path = Path(self.tmp.name) / "stderr"
        self.err = open(self.err_path, "wb")
        cmd = [vboard, "serve", "--port", "0", *args]
        if web_root is not None:
            cmd += ["--web-root", str(web_root)]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.err, stdin=subprocess.DEVNULL,
                                     env=None if env is None else {**os.environ, **env}, preexec_fn=preexec_fn)
        line = read_line(self.proc.stdout)
        m = re.fullmatch(r"vboard: the board is at http://127\.0\.0\.1:(\d+)/\n", line)
        check(m is not None, f"the first line is the address, got {line!r}")
        self.port = int(m.group(1))

    def stderr(self):
        self.err.flush()
        return self.err_path.read_text(errors="replace")

    def wait_stderr(self, text, count=1):
        until = time.monotonic() + TIMEOUT
        while self.stderr().count(text) < count:
            check(time.monotonic() < until, f"stderr never had {count} x {text!r}:\n{self.stderr()}")
            time.sleep(0.02)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                raise Failure(f"vboard serve did not stop on SIGTERM:\n{self.stderr()[-2000:]}")
        check(self.proc.returncode == 0, f"vboard serve ended with status {self.proc.returncode}:\n{self.stderr()}")
        self.err.close()
        self.tmp.cleanup()


def read_line(stream):
    """A line from a pipe, within the timeout."""
    fd = stream.fileno()
    data = b""
    until = time.monotonic() + TIMEOUT
    while not data.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], max(0, until - time.monotonic()))
        check(ready, f"no line in time (so far {data!r})")
        chunk = os.read(fd, 1)
        check(chunk, f"the output ended (so far {data!r})")
        data += chunk
    return data.decode()


def raw_request(port, request):
    """Sends the bytes as they are; the status and the body of the answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as s:
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            head, sep, body = data.partition(b"\r\n\r\n")
            m = re.search(rb"content-length: (\d+)", head, re.I)
            if sep and m and len(body) >= int(m.group(1)):
                break
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0
    return status, head.decode(errors="replace"), body


def get(port, target, method="GET", host=None, extra=""):
    host = host or f"127.0.0.1:{port}"
    return raw_request(port, f"{method} {target} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n{extra}\r\n"
                       .encode("latin-1"))


class WebSocket:
    """A client end of RFC 6455: masked frames out, whole messages in; pings
    answered, as a browser does, unless told not to."""

    def __init__(self, port, origin=None, host=None, extra="", answer_pings=True):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.answer_pings = answer_pings
        key = base64.b64encode(os.urandom(16)).decode()
        origin_line = f"Origin: {origin}\r\n" if origin else ""
        host = host or f"127.0.0.1:{port}"
        self.sock.sendall((f"GET /ws HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                           f"{origin_line}{extra}\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                break
            head += chunk
        self.status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0
        self.buf = b""
        self.messages = []  # every JSON message received, in order

    def frame(self, opcode, payload, fin=True):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([(0x80 if fin else 0) | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))

    def send(self, obj):
        text = obj if isinstance(obj, str) else json.dumps(obj)
        self.sock.sendall(self.frame(1, text.encode()))

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def receive(self):
        """The next message: (opcode, payload); EOFError once the server has closed."""
        b0, b1 = self._read(2)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._read(2))[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read(8))[0]
        payload = self._read(n)
        opcode = b0 & 0x0F
        if opcode == 1:
            self.messages.append(json.loads(payload))
        elif opcode == 9 and self.answer_pings:
            self.sock.sendall(self.frame(10, payload))
        return opcode, payload

    def step(self, now, ms):
        """A paused board run ms further from now (ns): the time it shows then."""
        self.send({"t": "step", "ms": ms})
        return self.wait(lambda m: m["t"] == "state" and m["time_ns"] >= now + ms * 1000000,
                         f"a step of {ms} ms")["time_ns"]

    def wait(self, pred, what, timeout=TIMEOUT):
        """Reads until a message satisfies pred; that message."""
        until = time.monotonic() + timeout
        while True:
            self.sock.settimeout(max(0.01, until - time.monotonic()))
            try:
                opcode, payload = self.receive()
            except socket.timeout:
                raise Failure(f"no message {what} in time")
            if opcode == 1 and pred(self.messages[-1]):
                return self.messages[-1]
            check(opcode != 8, f"the server closed the WebSocket while waiting for {what}")

    def closed_by_server(self):
        """True once the server closes (a close frame or the end of the connection)."""
        self.sock.settimeout(TIMEOUT)
        try:
            while True:
                opcode, _ = self.receive()
                if opcode == 8:
                    return True
        except (EOFError, ConnectionResetError):
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


def text_frame(text):
    """A masked text frame, with the all-zero mask (quick to build for floods)."""
    payload = text.encode()
    n = len(payload)
    if n < 126:
        head = bytes([0x81, 0x80 | n])
    elif n < 65536:
        head = bytes([0x81, 0x80 | 126]) + struct.pack(">H", n)
    else:
        head = bytes([0x81, 0x80 | 127]) + struct.pack(">Q", n)
    return head + b"\0\0\0\0" + payload


def memory_kib(pid, field):
    """VmRSS (resident now) or VmHWM (the peak) of a process, in KiB."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise Failure(f"no {field} for process {pid}")


def flood(sock, frames, frame_size, seconds, stop=None):
    """Sends the frames over and over for that long, as fast as the server
    takes them, and ends on a frame's boundary; the frames sent."""
    sock.setblocking(False)
    sent = 0
    until = time.monotonic() + seconds
    try:
        while time.monotonic() < until and not (stop and stop.is_set()):
            try:
                sent += sock.send(frames[sent % len(frames):])
            except BlockingIOError:
                select.select([], [sock], [], 0.05)
            except (BrokenPipeError, ConnectionResetError):
                return sent // frame_size
        rest = (-sent) % frame_size
        sock.settimeout(TIMEOUT)
        if rest:
            sock.sendall(frames[sent % len(frames):][:rest])
        return (sent + rest) // frame_size
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        return sent // frame_size


def recorded_uart_bytes(yaml):
    """How many bytes the uart_send steps of a recorded session send."""
    count = 0
    for m in re.finditer(r"^  - uart_send: '(.*)'$", yaml, re.M):
        count += len(re.findall(r"\\x[0-9A-F]{2}|\\[nrt\\]|''|.", m.group(1)))
    return count


def case_flood(vboard, golden):
    import threading
    FLOOD_S = 5
    GROWTH_KIB = 100 * 1024  # unbounded queues took 330 MB in 10 s of buttons, 6 GB of UART bytes
    # The sanitizer build (slower) keeps freed memory in quarantine, so there
    # its resident size says nothing of what vboard holds: the floods are only
    # survived there.
    if int(os.environ.get("VBOARD_SLOWNESS", "1")) > 1:
        GROWTH_KIB = float("inf")
    LINE_BYTES_PER_S = 11520  # 115200 baud, 8N1
    server = Server(vboard)
    reading, stop = threading.Event(), threading.Event()
    try:
        pid = server.proc.pid
        ws = WebSocket(server.port)
        first = ws.wait(lambda m: m["t"] == "state", "the first state")

        # The messages the server sends meanwhile are read on a thread, as a
        # page does, so that only the page's own sending is slowed; whole
        # frames are let go, a frame cut short stays for the next reader.
        def drain():
            buf = ws.buf
            while reading.is_set():
                try:
                    ready, _, _ = select.select([ws.sock], [], [], 0.1)
                    chunk = ws.sock.recv(1 << 20) if ready else b""
                    if ready and not chunk:
                        break
                    buf += chunk
                except (BlockingIOError, OSError):
                    continue
                while len(buf) >= 2:
                    n, at = buf[1] & 0x7F, 2
                    if n == 126:
                        n, at = (struct.unpack(">H", buf[2:4])[0], 4) if len(buf) >= 4 else (None, 0)
                    elif n == 127:
                        n, at = (struct.unpack(">Q", buf[2:10])[0], 10) if len(buf) >= 10 else (None, 0)
                    if n is None or len(buf) < at + n:
                        break
                    buf = buf[at + n:]
            ws.buf = buf

        def flooding(frames, frame_size, seconds, result=None):
            reading.set()
            drainer = threading.Thread(target=drain, daemon=True)
            drainer.start()
            sent = flood(ws.sock, frames, frame_size, seconds, stop)
            reading.clear()
            drainer.join()
            ws.sock.setblocking(True)
            ws.sock.settimeout(TIMEOUT)
            if result is not None:
                result.append(sent)
            return sent

        adc = [1000]
        # Behind a flood, the messages still in the sockets' buffers go first:
        # tens of thousands of them, slowly under the sanitizer.
        slowness = int(os.environ.get("VBOARD_SLOWNESS", "1"))

        def state_now():
            """The state once an input sent now has been applied."""
            adc[0] += 1
            ws.send({"t": "adc", "mv": adc[0]})
            return ws.wait(lambda m: m["t"] == "state" and m["adc_mv"] == adc[0], "with the analog input just sent",
                           TIMEOUT * slowness)

        # UART bytes, 48,000 a message: held to what the line carries.
        data = base64.b64encode(os.urandom(48000)).decode()
        frame = text_frame(json.dumps({"t": "uart", "data": data}))
        base = memory_kib(pid, "VmRSS")
        before = state_now()
        messages = flooding(frame * 4, len(frame), FLOOD_S)
        peak = memory_kib(pid, "VmHWM")
        after = state_now()
        status, _, body = get(server.port, "/scenario.yaml")
        check(status == 200, f"/scenario.yaml answered {status}")
        on_line = recorded_uart_bytes(body.decode())
        virtual_s = (after["time_ns"] - first["time_ns"]) / 1e9
        print(f"figures: UART: {messages * 48000 / FLOOD_S:.0f} bytes/s taken from the page, {on_line} bytes "
              f"handed to the line in {virtual_s:.2f} virtual s, resident {base} KiB before, peak {peak} KiB")
        check(peak - base < GROWTH_KIB, f"memory grew by {peak - base} KiB under the UART flood")
        check(0 < on_line <= LINE_BYTES_PER_S * virtual_s + 2 * 1024,
              f"{on_line} UART bytes handed to the line in {virtual_s:.2f} s: more than it carries")
        server.wait_stderr("a page sends the UART more than the line carries")

        # Buttons: a press and a release in each pair of frames.
        pair = [text_frame(json.dumps({"t": "button", "name": "UP", "down": d})) for d in (True, False)]
        check(len(pair[0]) != len(pair[1]), "the two frames differ in size")
        base = memory_kib(pid, "VmRSS")
        pairs = flooding((pair[0] + pair[1]) * 1000, len(pair[0]) + len(pair[1]), FLOOD_S)
        peak = memory_kib(pid, "VmHWM")
        print(f"figures: buttons: {2 * pairs / FLOOD_S:.0f} messages/s taken from the page and applied, "
              f"resident {base} KiB before, peak {peak} KiB")
        check(peak - base < GROWTH_KIB, f"memory grew by {peak - base} KiB under the button flood")
        # An input sent after the flood is seen at once.
        began = time.monotonic()
        state_now()
        print(f"figures: an analog input sent after the button flood was seen in {time.monotonic() - began:.3f} s")

        # SIGTERM while UART bytes still come.
        result = []
        sender = threading.Thread(target=flooding, args=(frame * 4, len(frame), TIMEOUT, result))
        sender.start()
        time.sleep(1)
        began = time.monotonic()
        server.proc.terminate()
        try:
            server.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"SIGTERM did not end the server within {TIMEOUT} s of a UART flood")
        took = time.monotonic() - began
        stop.set()
        sender.join()
        print(f"figures: SIGTERM during a UART flood ended the server in {took:.3f} s")
        check(took < 5, f"SIGTERM took {took:.1f} s to end the server")
    finally:
        reading.clear()
        stop.set()
        server.close()


def png_pixels(data):
    """Width, height and RGB rows of an 8-bit RGB PNG (the kind vboard writes)."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            check(depth == 8 and colour == 2, "not an 8-bit RGB PNG")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def case_refusals(vboard, golden):
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "web"
        (root / "assets").mkdir(parents=True)
        (root / "index.html").write_text("<!doctype html><title>board</title>\n")
        (root / "assets" / "app.js").write_text("console.log(1)\n")
        (Path(tmp) / "secret.txt").write_text("not for the page\n")
        (root / "out").symlink_to(Path(tmp) / "secret.txt")
        server = Server(vboard, web_root=root)
        try:
            port = server.port
            status, head, body = get(port, "/")
            check(status == 200 and b"<title>board</title>" in body and "text/html" in head, f"GET / gave {status}")
            status, _, body = get(port, "/assets/app.js")
            check(status == 200 and body == b"console.log(1)\n", f"GET of a file gave {status}")
            status, head, body = get(port, "/assets/app.js", method="HEAD")
            check(status == 200 and body == b"" and "Content-Length: 15" in head, f"HEAD gave {status}: {head}")
            for target, want in [("/../secret.txt", (400, 404)), ("/assets/../../secret.txt", (400, 404)),
                                 ("/%2e%2e/secret.txt", (400, 404)), ("/%2E%2E%2fsecret.txt", (400, 404)),
                                 ("/assets/%2e%2e/%2e%2e/secret.txt", (400, 404)), (f"{tmp}/secret.txt", (400, 404)),
                                 ("//etc/passwd", (400, 404)), ("http://127.0.0.1/etc/passwd", (400, 404)),
                                 ("/out", (404,)), ("/index.html%00.png", (400,)), ("/%zz", (400,)),
                                 ("/assets/", (404,)), ("/assets", (404,)), ("/missing.js", (404,))]:
                status, _, body = get(port, target)
                check(status in want, f"GET {target} gave {status}, not {want}")
                check(b"not for the page" not in body and b"console.log" not in body, f"GET {target} leaked {body!r}")
            for method in ["POST", "PUT", "DELETE", "OPTIONS"]:
                status, head, _ = get(port, "/", method=method, extra="Content-Length: 0\r\n")
                check(status == 405 and "Allow: GET, HEAD" in head, f"{method} / gave {status}")
            status, _, _ = get(port, "/", host="attacker.example:8080")
            check(status == 403, f"a request for another host gave {status}")
            status, _, _ = raw_request(port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + b"a" * 9000 + b"\r\n\r\n")
            check(status == 431, f"a 9 KB head gave {status}")
            check(WebSocket(port, origin="http://attacker.example").status == 403,
                  "a WebSocket from another origin was not refused")
            # Origins that only look like this server's: the scheme, the host and
            # the port must be its own exactly (or the port the browser reached
            # it by, through a tunnel), and nothing more.
            p = port
            for origin, host, extra, want in [
                    (f"http://127.0.0.1:{p}", None, "", 101), (f"http://localhost:{p}", None, "", 101),
                    (f"http://[::1]:{p}", None, "", 101), (None, None, "", 101),
                    ("http://localhost:9000", "localhost:9000", "", 101),
                    ("http://127.0.0.1:80@attacker.example", None, "", 403), ("http://[::1]attacker.example", None, "", 403),
                    (f"http://127.0.0.1:{p}@attacker.example", None, "", 403),
                    (f"http://localhost:{p}/", None, "", 403),
                    (f"http://localhost:{p}/page", None, "", 403), (f"http://127.0.0.1:{p + 1}", None, "", 403),
                    (f"http://127.0.0.1:{p}x", None, "", 403), ("http://127.0.0.1:abc", None, "", 403),
                    ("http://127.0.0.1:", None, "", 403),
                    (f"http://127.0.0.1:{p}", None, "Origin: http://attacker.example\r\n", 403)]:
                ws = WebSocket(port, origin=origin, host=host, extra=extra)
                check(ws.status == want, f"a WebSocket from {origin!r} (Host {host}, {extra!r}) gave {ws.status}")
                ws.close()
            # Host headers: only this machine's names, with nothing after the
            # port, and only one of them.
            for host_lines, want in [(f"Host: localhost:{port}\r\n", 200), ("", 200),
                                     (f"Host: 127.0.0.1:{port}\r\nHost: attacker.example\r\n", 400),
                                     ("Host: 127.0.0.1:80@attacker.example\r\n", 403),
                                     ("Host: [::1]attacker.example\r\n", 403), ("Host: localhost:\r\n", 403),
                                     (f"Host: 127.0.0.1:{port}/x\r\n", 403)]:
                status, _, _ = raw_request(port, f"GET / HTTP/1.1\r\n{host_lines}Connection: close\r\n\r\n".encode())
                check(status == want, f"a request with {host_lines!r} gave {status}, not {want}")
            # A file's name with a slash after it names a folder, which is never served.
            for target in ["/index.html/", "/assets/app.js/", "/index.html%2f"]:
                status, _, body = get(port, target)
                check(status == 404 and b"console.log" not in body and b"<title>board" not in body,
                      f"GET {target} gave {status}")

            # Messages the board cannot take are ignored, with one line a
            # second for the page that names how many were left unsaid.
            ws = WebSocket(port, origin=f"http://localhost:{port}")
            check(ws.status == 101, f"the WebSocket upgrade gave {ws.status}")
            ws.wait(lambda m: m["t"] == "hello", "hello")
            bad = ['{"t":', "[1,2]", '{"t":"nothing"}', '{"t":"button","name":"MIDDLE","down":true}',
                   '{"t":"button","name":"UP"}', '{"t":"turn","steps":101}', '{"t":"key","code":"KeyÄ","down":true}',
                   '{"t":"adc","mv":5000}', '{"t":"uart","data":"%%%"}', '{"t":"step","ms":0}', '"just text"']
            for text in bad:
                ws.send(text)
            ws.sock.sendall(ws.frame(2, b"\x01\x02"))  # binary
            server.wait_stderr("vboard: page message ignored:")
            time.sleep(1.1)
            ws.send(bad[0])
            server.wait_stderr(f"(and {len(bad)} more of this page's since the last line)")
            check(server.stderr().count("vboard: page message ignored:") == 2,
                  f"not one line a second for the page:\n{server.stderr()}")
            ws.send({"t": "adc", "mv": 1234})
            ws.wait(lambda m: m["t"] == "state" and m["adc_mv"] == 1234, "the state after a good message")
            # The speeds: a pause, and a resume at the speed before it.
            for msg, mode, factor in [({"t": "speed", "mode": "fast", "factor": 5}, "fast", 5),
                                      ({"t": "speed", "mode": "max"}, "max", 5), ({"t": "pause"}, "paused", 5),
                                      ({"t": "resume"}, "max", 5), ({"t": "speed", "mode": "realtime"}, "realtime", 5)]:
                ws.send(msg)
                ws.wait(lambda m: m["t"] == "state" and m["mode"] == mode and m["factor"] == factor, f"mode {mode}")

            # Over 64 KiB in one message closes that page's WebSocket, not the server.
            big = WebSocket(port)
            big.wait(lambda m: m["t"] == "hello", "hello")
            big.sock.sendall(big.frame(1, b'{"t":"uart","data":"' + b"A" * 70000 + b'"}'))
            check(big.closed_by_server(), "a 70 KB message did not close the WebSocket")
            # Gone in the middle of a frame: its head and a few bytes, then nothing.
            cut = WebSocket(port)
            cut.wait(lambda m: m["t"] == "hello", "hello")
            cut.sock.sendall(cut.frame(1, b'{"t":"reset"}' * 10)[:12])
            cut.close()
            # And a connection that leaves in the middle of its request head.
            half = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            half.sendall(b"GET /index.html HTTP/1.1\r\nHo")
            half.close()

            ws.send({"t": "adc", "mv": 2000})
            ws.wait(lambda m: m["t"] == "state" and m["adc_mv"] == 2000, "the state after the refusals")
            again = WebSocket(port)
            again.wait(lambda m: m["t"] == "hello", "hello for a new page")
            status, _, _ = get(port, "/")
            check(status == 200, "the server stopped serving files")
            check(server.proc.poll() is None, "the server has ended")
            ws.close()
            again.close()
        finally:
            server.close()


def case_ports(vboard, golden):
    server = Server(vboard)
    try:
        r = subprocess.run([vboard, "serve", "--port", str(server.port)], capture_output=True, text=True,
                           timeout=TIMEOUT)
        check(r.returncode == 2, f"a busy port gave exit status {r.returncode}")
        check(r.stdout == "", f"a busy port printed {r.stdout!r}")
        lines = r.stderr.splitlines()
        check(len(lines) == 1 and f"127.0.0.1:{server.port}" in lines[0] and "in use" in lines[0],
              f"a busy port said {r.stderr!r}")
    finally:
        server.close()


def case_board(vboard, golden, engine=()):
    server = Server(vboard, "--speed", "paused", *engine)
    try:
        ws = WebSocket(server.port)
        hello = ws.wait(lambda m: m["t"] == "hello", "hello")
        check(hello["version"] == 1 and hello["leds"] == [2, 3, 4, 5, 6] and
              hello["buttons"] == ["SELECT", "UP", "DOWN", "LEFT", "RIGHT"], f"hello: {hello}")
        ws.wait(lambda m: m["t"] == "state", "the first state")
        lcd = ws.wait(lambda m: m["t"] == "lcd", "the first LCD")
        check(len(base64.b64decode(lcd["pixels"])) == 1024, "the LCD is 64 rows of 16 bytes")
        now = ws.wait(lambda m: m["t"] == "state" and m["mode"] == "paused", "paused")["time_ns"]
        check(now == 0, f"--speed paused: the board ran to {now} ns before the first step")

        def step(ms):
            nonlocal now
            now = ws.step(now, ms)

        def screenshot():
            status, head, body = get(server.port, "/screenshot.png")
            check(status == 200 and "image/png" in head, f"GET /screenshot.png gave {status}")
            return png_pixels(body)

        # The main menu, with the status line's first second, as the golden picture.
        want = png_pixels((Path(golden) / "main_menu.png").read_bytes())
        step(8000)
        # (In steps shorter than the gap between two status-line refreshes,
        # in which the line stands whole.)
        while screenshot() != want:
            check(now < 15e9, "the screenshot never equalled the golden main menu")
            step(10)
        step(300)  # the main loop starts 100 ticks after the menu is drawn

        def press(name):
            ws.send({"t": "button", "name": name, "down": True})
            step(100)
            ws.send({"t": "button", "name": name, "down": False})
            step(100)

        press("DOWN")
        press("SELECT")
        step(200)
        ws.send({"t": "uart", "data": base64.b64encode(b"connect\n").decode()})
        step(300)
        got = b"".join(base64.b64decode(m["data"]) for m in ws.messages if m["t"] == "uart")
        check(b"hello: >" in got, f"no 'hello: >' among the UART bytes: {got[-200:]!r}")

        status, _, body = get(server.port, "/scenario.yaml")
        yaml = body.decode()
        check(status == 200, f"GET /scenario.yaml gave {status}")
        for row in ['{row: 0, text: "1>Скорость: 115200"}', '{row: 1, text: "2 Биты данных: 8"}',
                    '{row: 3, text: "4 Стоп бит: 1"}']:
            check(row in yaml, f"the UART settings screen's {row} is not in the recording:\n{yaml}")
        check("uart_send: 'connect\\n'" in yaml and "hold: DOWN" in yaml, f"inputs missing:\n{yaml}")
        check(("--engine thumb replays it" in yaml) == bool(engine), f"the engine the session ran on:\n{yaml}")

        ws.send({"t": "reset"})
        step(1000)
        state = [m for m in ws.messages if m["t"] == "state"][-1]
        check(state["reset"]["cause"] == "external" and state["reset"]["count"] == 2, f"after reset: {state}")
        events = [m["text"] for m in ws.messages if m["t"] == "event"]
        check(any("reset: external" in e for e in events), f"no reset event among {events}")

        # A page that goes away while it holds a button lets go of it. Opened
        # late, it gets the session's event lines first, the reset among them.
        other = WebSocket(server.port)
        other.wait(lambda m: m["t"] == "state", "the state on a second page")
        seen = [m["text"] for m in other.messages if m["t"] == "event"]
        check(any("reset: external" in e for e in seen) and any("reset: power-on" in e for e in seen),
              f"a page opened late has not the earlier events: {seen}")
        other.send({"t": "button", "name": "LEFT", "down": True})
        other.send({"t": "step", "ms": 100})
        other.wait(lambda m: m["t"] == "state" and m["time_ns"] >= now + 100 * 1000000, "the second page's step")
        other.close()
        for _ in range(50):
            step(20)
            yaml = get(server.port, "/scenario.yaml")[2].decode()
            if "release: LEFT" in yaml:
                break
        check("hold: LEFT" in yaml and yaml.find("release: LEFT") > yaml.find("hold: LEFT"),
              f"LEFT was not let go of when its page left:\n{yaml}")

        status, _, body = get(server.port, "/session.vcd")
        check(status == 200 and b"$enddefinitions" in body and b"BTN_DOWN" in body, "GET /session.vcd")

        # The recorded session replays to the same screen.
        status, _, body = get(server.port, "/scenario.yaml")
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "session.yaml"
            path.write_bytes(body)
            r = subprocess.run([vboard, "scenario", str(path), "--out", tmp, *engine], capture_output=True,
                               text=True, timeout=60 * (10 if engine else 1))
            check(r.returncode == 0 and r.stdout.startswith("PASS"),
                  f"the replay failed:\n{r.stdout}{r.stderr}\n{body.decode()}")
        ws.close()
    finally:
        server.close()


def case_board_thumb(vboard, golden, image):
    case_board(vboard, golden, ("--engine", "thumb", "--image", image))


def case_unbuilt(vboard, golden):
    with tempfile.TemporaryDirectory() as tmp:
        server = Server(vboard, web_root=tmp)
        try:
            status, head, body = get(server.port, "/")
            check(status == 200 and "text/html" in head and b"has not been built" in body, f"GET / gave {status}")
            check(get(server.port, "/app.js")[0] == 404, "a missing file was found")
        finally:
            server.close()


def case_show(vboard, golden):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update({"COLUMNS": "140", "LINES": "50", "TERM": "xterm"})
        os.execv(vboard, [vboard, "serve", "--show", "--port", "0"])
    out = b""
    until = time.monotonic() + TIMEOUT
    try:
        while b"the page: http://127.0.0.1:" not in out:
            check(time.monotonic() < until, f"the picture never named the page: {out[-300:]!r}")
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                out += os.read(fd, 65536)
        first = out.split(b"\r\n", 1)[0].decode(errors="replace")
        check(re.fullmatch(r"vboard: the board is at http://127\.0\.0\.1:\d+/", first) is not None,
              f"the first line is not the address: {first!r}")
        port = first.rsplit(":", 1)[1].rstrip("/")
        check(f"the page: http://127.0.0.1:{port}/".encode() in out, "the picture names another address")
        check(get(int(port), "/screenshot.png")[0] == 200, "the server does not answer beside the terminal view")
        os.write(fd, b"\x04")
        while True:
            try:
                if not os.read(fd, 65536):
                    break
            except OSError:
                break
    finally:
        _, status = os.waitpid(pid, 0)
    check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, f"Ctrl-D ended it with status {status}")


def case_show_keys(vboard, golden):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update({"COLUMNS": "80", "LINES": "24", "TERM": "xterm"})
        os.execv(vboard, [vboard, "serve", "--show", "--port", "0", "--speed", "paused"])
    # The terminal is read all the time, so that the board never waits to draw.
    out = bytearray()
    lock = threading.Lock()

    def reader():
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            with lock:
                out.extend(chunk)

    threading.Thread(target=reader, daemon=True).start()

    def read_until(text, since=0):
        until = time.monotonic() + TIMEOUT
        while True:
            with lock:
                if text in out[since:]:
                    return
                tail = bytes(out[-300:])
            check(time.monotonic() < until, f"the terminal never showed {text!r}: {tail!r}")
            time.sleep(0.05)

    ended = False
    try:
        read_until(b"Ctrl-C quits")
        with lock:
            port = int(bytes(out).split(b"\r\n", 1)[0].decode().rsplit(":", 1)[1].rstrip("/"))
        read_until(b"the page: http://127.0.0.1:%d/" % port)
        ws = WebSocket(port)
        now = ws.wait(lambda m: m["t"] == "state" and m["mode"] == "paused", "paused")["time_ns"]

        def step(ms):
            nonlocal now
            now = ws.step(now, ms)

        def recording():
            status, _, body = get(port, "/scenario.yaml")
            check(status == 200, f"GET /scenario.yaml gave {status}")
            return body.decode()

        def key(data, recorded):
            os.write(fd, data)
            until = time.monotonic() + TIMEOUT
            while recorded not in recording():
                check(time.monotonic() < until, f"the key {data!r} was never recorded as {recorded!r}")
                time.sleep(0.05)

        step(5500)  # to the main menu
        step(5500)
        key(b"\x1b[B", "hold: DOWN")
        step(400)
        key(b"\r", "hold: SELECT")
        step(600)
        key(b"\\", "type: '\\\\'")
        step(300)

        # Too small for the picture: the keys are read and dropped.
        with lock:
            mark = len(out)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 15, 50, 0, 0))
        read_until(b"this terminal is 50 x 15", mark)
        os.write(fd, b"\x1b[B\r\x14\x1b[15~x")  # DOWN, SELECT, SA2, the analog input, a typed x
        step(500)
        yaml = recording()
        for step_text, n in [("- hold: DOWN\n", 1), ("- release: DOWN\n", 1), ("- hold: SELECT\n", 1),
                             ("- release: SELECT\n", 1), ("- type: '\\\\'\n", 1), ("- sa2:", 0), ("- adc:", 0),
                             ("- type: 'x'", 0)]:
            check(yaml.count(step_text) == n, f"{step_text.strip()!r} is {yaml.count(step_text)} times in the "
                                              f"recording, not {n}:\n{yaml}")
        # Each press held for a person's press, to the unit of virtual time it
        # entered the board at (a slice may run past its end by a block).
        for button in ["DOWN", "SELECT"]:
            between = yaml[yaml.index(f"- hold: {button}\n"):yaml.index(f"- release: {button}\n")]
            held = sum(float(ms) for ms in re.findall(r"- wait: ([\d.]+)ms", between))
            check(abs(held - 150) < 0.001, f"{button} was held {held} ms, not 150:\n{yaml}")
        check('{row: 0, text: "1>Скорость: 115200"}' in yaml,
              f"the terminal's DOWN and SELECT did not open the UART settings:\n{yaml}")

        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "session.yaml"
            path.write_text(yaml)
            r = subprocess.run([vboard, "scenario", str(path), "--out", tmp], capture_output=True, text=True,
                               timeout=60)
            check(r.returncode == 0 and r.stdout.startswith("PASS"), f"the replay failed:\n{r.stdout}{r.stderr}\n{yaml}")
        ws.close()

        os.write(fd, b"\x03")
        until = time.monotonic() + TIMEOUT
        while not ended and time.monotonic() < until:
            done, status = os.waitpid(pid, os.WNOHANG)
            ended = done == pid
            time.sleep(0.05)
        check(ended, "Ctrl-C did not end it")
    finally:
        if not ended:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
    check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, f"Ctrl-C ended it with status {status}")


def cpu_seconds(pid):
    """User and system CPU time the process has used so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def check_calm(server, what, seconds=3):
    """The server's CPU over a few seconds stays far from one busy core (a
    server that spins takes all of it); a generous bound, not a speed."""
    before, t0 = cpu_seconds(server.proc.pid), time.monotonic()
    time.sleep(seconds)
    share = (cpu_seconds(server.proc.pid) - before) / (time.monotonic() - t0)
    check(share < 0.5, f"{what}: the server used {share:.0%} of a core")


def answered(port, target, what):
    """The status of a GET, or a failure naming what it was for."""
    try:
        return get(port, target)[0]
    except OSError as e:
        raise Failure(f"{what}: GET {target} got no answer ({e})")


def dangling(port, count, partial):
    """Connections that send nothing, or the first bytes of a head and no more."""
    out = []
    for i in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        out.append(s)
    time.sleep(0.2)
    for s in out[:partial]:
        try:
            s.send(b"GET / HTTP/1.1\r\nHo")
        except OSError:
            pass
    return out


def close_all(socks):
    for s in socks:
        s.close()


def close_frame(ws):
    """The code and reason of the server's close frame; None when it only hangs up."""
    ws.sock.settimeout(TIMEOUT)
    try:
        while True:
            opcode, payload = ws.receive()
            if opcode == 8:
                return struct.unpack(">H", payload[:2])[0], payload[2:].decode()
    except (EOFError, ConnectionResetError):
        return None


def case_descriptors(vboard, golden):
    limit = 256

    def lower_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    server = Server(vboard, "--speed", "paused", preexec_fn=lower_limit)
    socks, pages = [], []
    try:
        port = server.port
        # More connections than the server has descriptors, then more pages
        # than it takes: the oldest idle connections make room for the pages.
        socks = dangling(port, limit + 100, partial=(limit + 100) // 2)
        for _ in range(40):
            try:
                ws = WebSocket(port)
            except OSError as e:
                raise Failure(f"a page could not open under the flood ({e})")
            check(ws.status == 101, f"a page's upgrade gave {ws.status}")
            pages.append(ws)
        opened = refused = 0
        for ws in pages:
            ws.sock.settimeout(TIMEOUT)
            opcode, payload = ws.receive()
            if opcode == 1 and ws.messages[-1]["t"] == "hello":
                opened += 1
                continue
            check(opcode == 8, f"a page got neither hello nor a close, but opcode {opcode}")
            code, reason = struct.unpack(">H", payload[:2])[0], payload[2:].decode()
            check(code == 1013 and "at most" in reason and "pages" in reason,
                  f"a page over the cap was closed with {code} {reason!r}")
            refused += 1
        check(opened >= 1 and refused >= 1, f"{opened} pages opened and {refused} refused of 40")
        check_calm(server, f"{limit + 100} dangling connections and 40 pages")
        check(answered(port, "/screenshot.png", "under the flood") == 200, "a GET under the flood was not answered")
        check(pages[0].messages[0]["t"] == "hello", "the first page was not opened")
        pages[0].send({"t": "adc", "mv": 1234})
        pages[0].wait(lambda m: m["t"] == "state" and m["adc_mv"] == 1234, "a page's state under the flood")
        close_all(socks)
        for ws in pages:
            ws.close()
        socks, pages = [], []

        # Out of descriptors altogether (the limit lowered under the running
        # server, below its caps): pages hold them all, so the server waits
        # for one to be free, without spinning, and then answers.
        # (An answer to a request made now comes after the kernel's queue of
        # connections made before: the server has taken them all.)
        check(answered(port, "/screenshot.png", "after the flood") == 200, "no answer after the flood")
        until = time.monotonic() + TIMEOUT
        while open_fds(server.proc.pid) > 12:
            check(time.monotonic() < until, f"the server still holds {open_fds(server.proc.pid)} descriptors")
            time.sleep(0.1)
        spare = 3
        resource.prlimit(server.proc.pid, resource.RLIMIT_NOFILE, (open_fds(server.proc.pid) + spare, limit))
        for _ in range(spare):
            ws = WebSocket(port)
            ws.wait(lambda m: m["t"] == "hello", "hello while descriptors last")
            pages.append(ws)
        socks = dangling(port, 20, partial=10)
        waiting = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        waiting.sendall(f"GET /screenshot.png HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        check_calm(server, "no descriptor left")
        pages.pop().close()
        answer = waiting.recv(100)
        check(answer.startswith(b"HTTP/1.1 200"), f"the GET waiting for a descriptor got {answer!r}")
        waiting.close()
        resource.prlimit(server.proc.pid, resource.RLIMIT_NOFILE, (limit, limit))
    finally:
        close_all(socks)
        for ws in pages:
            ws.close()
        server.close()


def case_timeouts(vboard, golden):
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "web"
        root.mkdir()
        (root / "index.html").write_text("<!doctype html><title>board</title>\n")
        big = (hashlib.sha256(b"vboard").digest() * (12 * 1024 * 1024 // 32))
        (root / "big.bin").write_bytes(big)
        server = Server(vboard, "--speed", "paused", web_root=root,
                        env={"VBOARD_SERVE_LIMITS": "head=1,send=3,page=2"})
        try:
            port = server.port
            # A head that trickles in, a header line at a time, is cut at the
            # head's time, however long it keeps trickling.
            slow = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            slow.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            cut, until = False, time.monotonic() + 8
            while not cut and time.monotonic() < until:
                time.sleep(0.25)
                try:
                    slow.sendall(b"X-Slow: 1\r\n")
                    ready, _, _ = select.select([slow], [], [], 0)
                    cut = bool(ready) and slow.recv(100) == b""
                except OSError:
                    cut = True
            check(cut, "a head trickling in for 8 s was not cut (the head's time is 1 s)")
            slow.close()

            # A slow reader that keeps reading: each pause is shorter than the
            # time for a piece, the whole download much longer.
            rss_before = rss_kb(server.proc.pid)
            reader = socket.socket()
            reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
            reader.settimeout(TIMEOUT)
            reader.connect(("127.0.0.1", port))
            reader.sendall(f"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
            data, rss_peak, t0 = b"", rss_before, time.monotonic()
            while True:
                got = b""
                while len(got) < 1024 * 1024:
                    chunk = reader.recv(65536)
                    if not chunk:
                        break
                    got += chunk
                data += got
                rss_peak = max(rss_peak, rss_kb(server.proc.pid))
                if len(got) < 1024 * 1024:
                    break
                time.sleep(0.8)
            took = time.monotonic() - t0
            reader.close()
            head, _, body = data.partition(b"\r\n\r\n")
            check(head.startswith(b"HTTP/1.1 200") and f"Content-Length: {len(big)}".encode() in head,
                  f"the large file's head: {head[:200]!r}")
            check(len(body) == len(big) and body == big,
                  f"the slow reader got {len(body)} of {len(big)} bytes in {took:.1f} s (3 s for each piece)")
            check(took > 3, f"the download took {took:.1f} s, no longer than the time for a piece: no test")
            check(rss_peak - rss_before < 6 * 1024,
                  f"the server's memory grew by {(rss_peak - rss_before) // 1024} MB sending a 12 MB file")

            # A reader that stops reading is cut after the time for a piece.
            stuck = socket.socket()
            stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
            stuck.connect(("127.0.0.1", port))
            stuck.sendall(f"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
            time.sleep(6)
            stuck.settimeout(TIMEOUT)
            n = 0
            while True:
                chunk = stuck.recv(1 << 20)
                if not chunk:
                    break
                n += len(chunk)
            stuck.close()
            check(n < len(big), "a reader that stopped for 6 s still got the whole file")

            # Pages: one that answers no ping goes, one that answers stays.
            silent = WebSocket(port, answer_pings=False)
            silent.wait(lambda m: m["t"] == "hello", "hello")
            alive = WebSocket(port)
            alive.wait(lambda m: m["t"] == "hello", "hello")
            silent_closed, t0 = False, time.monotonic()
            while time.monotonic() - t0 < 6:
                open_ones = [ws.sock for ws in (alive, silent) if ws is alive or not silent_closed]
                ready, _, _ = select.select(open_ones, [], [], 0.1)
                if silent.sock in ready:
                    try:
                        silent_closed = silent.receive()[0] == 8
                    except (EOFError, ConnectionResetError):
                        silent_closed = True
                if alive.sock in ready:
                    try:
                        check(alive.receive()[0] != 8, "a page that answers the pings was closed")
                    except (EOFError, ConnectionResetError):
                        raise Failure("a page that answers the pings was cut off")
            check(silent_closed, "a page that answers no ping was not closed in 6 s (the page time is 2 s)")
            alive.send({"t": "adc", "mv": 1500})
            alive.wait(lambda m: m["t"] == "state" and m["adc_mv"] == 1500, "the state on the page that stayed")
            check(get(port, "/")[0] == 200, "the server stopped serving")
            alive.close()
        finally:
            server.close()


SESSION_SIGNALS = "LED*,BUZZER,BTN_*,PS2_*,LCD_LED,SW3,LINE_*,RS485_EN,UART_*,PWM_OUT*,RESET_CAUSE,RESETS"


def read_vcd(text):
    """Declared names by code, the first time stamp and the values given
    there in $dumpvars, and the changes after it as (ns, code, value); every
    rule of a VCD that GTKWave reads is checked on the way."""
    lines = text.splitlines()
    check("$enddefinitions $end" in lines, "no $enddefinitions")
    end = lines.index("$enddefinitions $end")
    names = {}
    for line in lines[:end]:
        words = line.split()
        if words[:1] == ["$var"]:
            names.setdefault(words[3], []).append(words[4])
    check(names, "no signal declared")
    body = lines[end + 1:]
    check(body[0].startswith("#") and body[1] == "$dumpvars", f"the values do not begin at the first stamp: {body[:2]}")
    start = int(body[0][1:])
    close = body.index("$end")
    values = {}
    for line in body[2:close]:
        code, value = (line.split()[1], line.split()[0][1:]) if line.startswith("b") else (line[1:], line[0])
        values[code] = value
    check(set(values) == set(names), f"$dumpvars gives {sorted(values)}, the header declares {sorted(names)}")
    changes, now = [], start
    for line in body[close + 1:]:
        check(not line.startswith("$"), f"a command after the start: {line!r}")
        if line.startswith("#"):
            t = int(line[1:])
            check(t > now, f"time stamp #{t} after #{now}")
            now = t
            continue
        code, value = (line.split()[1], line.split()[0][1:]) if line.startswith("b") else (line[1:], line[0])
        check(code in names, f"a change of the undeclared code {code!r}")
        changes.append((now, code, value))
    return names, start, values, changes


def case_session_vcd(vboard, golden):
    window = 6  # virtual seconds
    with tempfile.TemporaryDirectory() as tmp:
        server = Server(vboard, "--speed", "max",
                        env={"VBOARD_SERVE_LIMITS": f"vcd_window={window}", "TMPDIR": tmp})
        try:
            ws = WebSocket(server.port)
            until = time.monotonic() + 120
            while True:
                state = ws.wait(lambda m: m["t"] == "state", "a state")
                if state["time_ns"] >= 3.3 * window * 1e9:
                    break
                check(time.monotonic() < until, f"the board reached only {state['time_ns'] / 1e9} s")
            ws.send({"t": "pause"})
            now = ws.wait(lambda m: m["t"] == "state" and m["mode"] == "paused", "paused")["time_ns"]
            status, head, body = get(server.port, "/session.vcd")
            check(status == 200 and 'filename="session.vcd"' in head, f"GET /session.vcd gave {status}")
            status, head, empty = get(server.port, "/session.vcd", method="HEAD")
            check(status == 200 and empty == b"" and re.search(rf"Content-Length: {len(body)}$", head, re.M),
                  f"HEAD /session.vcd, after a GET of {len(body)} bytes: {head}")
            names, start, values, changes = read_vcd(body.decode())
            check(now - window * 1e9 <= start <= now - window / 2 * 1e9,
                  f"the trace starts at {start / 1e9} s with the board at {now / 1e9} s: not the last "
                  f"{window / 2} to {window} s")
            check(len(changes) > 100 and changes[-1][0] <= now, f"{len(changes)} changes, the last at {changes[-1]}")
            # The firmware's status line goes out on the UART several times a
            # second: the board's transmit line changes in the window.
            tx = [code for code, declared in names.items() if "UART_TX" in declared]
            check(tx and any(c[1] == tx[0] for c in changes), f"no change of UART_TX in the window ({tx})")
            files = [f for d in Path(tmp).glob("vboard-*") for f in d.iterdir()]
            check(len(files) <= 2, f"the session keeps {len(files)} files: {files}")
            check(sum(f.stat().st_size for f in files) <= 2 * len(body) + 4096,
                  f"the session's files take {sum(f.stat().st_size for f in files)} bytes")

            # The same stretch of vboard run's trace of the same board: the
            # values at the window's start and every change after it.
            full = Path(tmp) / "run.vcd"
            end = now // 1000000 * 1000000  # a whole millisecond, at or just before the board's time
            r = subprocess.run([vboard, "run", "--for", f"{end // 1000000}ms", "--vcd", str(full),
                                "--vcd-signals", SESSION_SIGNALS], capture_output=True, text=True, timeout=300)
            check(r.returncode == 0, f"vboard run: {r.stderr}")
            names_run, _, values_run, changes_run = read_vcd(full.read_text())
            check(names_run == names, "vboard run declares other signals")
            for t, code, value in changes_run:
                if t < start:
                    values_run[code] = value
            check(values == values_run, f"the values at {start} ns: {values}, vboard run's: {values_run}")
            tail = [c for c in changes_run if start <= c[0] < end]
            check([c for c in changes if c[0] < end] == tail,
                  f"the window's {len(changes)} changes differ from vboard run's {len(tail)} of the same stretch")
            ws.close()
        finally:
            server.close()


def case_busy_board(vboard, golden):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update({"COLUMNS": "140", "LINES": "50", "TERM": "xterm"})
        os.execv(vboard, [vboard, "serve", "--show", "--port", "0"])
    out, ended = b"", False
    try:
        until = time.monotonic() + TIMEOUT
        while b"the page: http://127.0.0.1:" not in out:
            check(time.monotonic() < until, f"the picture never named the page: {out[-300:]!r}")
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                out += os.read(fd, 65536)
        port = int(out.split(b"\r\n", 1)[0].decode().rsplit(":", 1)[1].rstrip("/"))
        # The terminal is no longer read, and every frame is drawn anew at a
        # large size: the board's thread soon waits to write to it.
        for i in range(40):
            fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 200 + i % 2, 400, 0, 0))
            time.sleep(0.05)
        waiting = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        waiting.sendall(f"GET /scenario.yaml HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n"
                        .encode())
        time.sleep(0.5)
        for target in ["/screenshot.png", "/", "/missing.js"]:
            status = answered(port, target, "while the board is held up")
            check(status in (200, 404), f"GET {target} gave {status}")
            ready, _, _ = select.select([waiting], [], [], 0)
            check(not ready, f"/scenario.yaml was answered before GET {target}: the answers waited for the board "
                              "(or the board was not held up)")
        # Read again: the board goes on and answers.
        until = time.monotonic() + TIMEOUT
        answer = b""
        while not answer:
            ready, _, _ = select.select([fd, waiting], [], [], 0.1)
            if fd in ready:
                os.read(fd, 1 << 20)
            if waiting in ready:
                answer = waiting.recv(100)
            check(time.monotonic() < until, "/scenario.yaml was never answered")
        check(answer.startswith(b"HTTP/1.1 "), f"/scenario.yaml: {answer!r}")
        waiting.close()
        os.write(fd, b"\x04")
        while True:
            try:
                if not os.read(fd, 1 << 20):
                    break
            except OSError:
                break
        ended = True
    finally:
        if not ended:
            os.kill(pid, signal.SIGKILL)  # it may be stuck writing to the terminal
        _, status = os.waitpid(pid, 0)
    check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, f"Ctrl-D ended it with status {status}")


def main():
    vboard, golden, case = sys.argv[1:4]
    try:
        globals()["case_" + case](vboard, golden, *sys.argv[4:])
    except Failure as f:
        print(f"FAIL serve {case}: {f}")
        return 1
    print(f"PASS serve {case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
