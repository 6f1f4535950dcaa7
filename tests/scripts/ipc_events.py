# Follows the window's events of a running program on its command bridge's WebSocket
# (/__ipc/events): usage ipc_events.py PORT TOKEN FILE. Writes "listening" once the socket is
# open, then each text payload as a line of FILE, answering pings, until the socket closes.
import base64, os, socket, sys
port, token, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.create_connection(("127.0.0.1", port))
key = base64.b64encode(os.urandom(16)).decode()
s.sendall((f"GET /__ipc/events?token={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
buf = b""
while b"\r\n\r\n" not in buf:
    d = s.recv(4096)
    if not d: sys.exit(1)
    buf += d
head, buf = buf.split(b"\r\n\r\n", 1)
if b" 101 " not in head.split(b"\r\n")[0]: sys.exit(1)
def need(n):
    global buf
    while len(buf) < n:
        d = s.recv(65536)
        if not d: sys.exit(0)
        buf += d
    r, buf = buf[:n], buf[n:]
    return r
with open(out, "a") as f:
    f.write("listening\n"); f.flush()
    while True:
        h = need(2)
        op, n = h[0] & 15, h[1] & 127
        if n == 126: n = int.from_bytes(need(2), "big")
        elif n == 127: n = int.from_bytes(need(8), "big")
        data = need(n)
        if op == 1: f.write(data.decode() + "\n"); f.flush()
        elif op == 8: break
        elif op == 9:
            mask = os.urandom(4)
            s.sendall(bytes([0x8A, 0x80 | len(data)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
