#!/usr/bin/env python3
"""Loopback server for the https camera tests: over TLS (--cert/--key) or plain HTTP, it answers
each request with a file (--serve), a redirect to another base URL (--redirect), or by passing the
connection on to a camera on another loopback port (--backend, a TLS front as a reverse proxy
is). --log appends each request line, and whether it carried credentials, to a file."""
import argparse
import select
import socket
import ssl
import threading


def handle(conn, context, args, lock):
    backend = None
    try:
        conn.settimeout(10)
        if context:
            conn = context.wrap_socket(conn, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(4096)
            if not chunk:
                return
            head += chunk
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        if args.log:
            auth = "yes" if b"\r\nauthorization:" in head.lower() else "no"
            with lock, open(args.log, "a") as log:
                log.write(f"{line} auth={auth}\n")
        if args.serve:
            with open(args.serve, "rb") as f:
                conn.sendall(f.read())
        elif args.redirect:
            target = line.split(" ")[1] if " " in line else "/"
            conn.sendall(
                (f"HTTP/1.1 301 Moved Permanently\r\nLocation: {args.redirect}{target}\r\n"
                 "Content-Length: 0\r\nConnection: close\r\n\r\n").encode())
        else:
            backend = socket.create_connection(("127.0.0.1", args.backend), timeout=10)
            backend.sendall(head)
            # Both ways, for a request resent on the connection (a login after a 401); the
            # requests after the first are passed on unlogged.
            conn.settimeout(None)
            backend.settimeout(None)
            while True:
                pending = getattr(conn, "pending", lambda: 0)()
                ready = [conn] if pending else select.select([conn, backend], [], [], 120)[0]
                if not ready:
                    break
                for source in ready:
                    data = source.recv(65536)
                    if not data:
                        return
                    (backend if source is conn else conn).sendall(data)
    except (OSError, ssl.SSLError):
        pass
    finally:
        if backend:
            backend.close()
        conn.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--serve")
    what.add_argument("--redirect")
    what.add_argument("--backend", type=int)
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    listener = socket.create_server(("127.0.0.1", args.port))
    lock = threading.Lock()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handle, args=(conn, context, args, lock), daemon=True).start()


if __name__ == "__main__":
    main()
