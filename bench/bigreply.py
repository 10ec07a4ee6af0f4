#!/usr/bin/env python3
"""A server of the benchmark's own that sends one very large listing reply, generated as it
goes (it never holds the reply whole), so that a client's memory for reading it shows.

usage: bigreply.py s3|dav|ftp PORT MIB
  s3   any GET gets one ListBucketResult page of MIB MiB of keys (HTTP/1.1)
  dav  any PROPFIND gets one 207 Multi-Status of MIB MiB of responses
  ftp  a minimal FTP server: login, PWD, CWD, TYPE, EPSV/PASV; MLSD sends MIB MiB of lines
Listens on 127.0.0.1:PORT until killed.
"""
import socket
import sys
import threading

mode, port, mib = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
total = int(mib * 1048576)


def records(head, item, tail):
    """Yields pieces of head + items + tail, exactly `total` bytes long at most."""
    yield head
    size = len(head) + len(tail)
    i = 0
    batch = []
    while True:
        piece = item(i)
        if size + len(piece) > total:
            break
        size += len(piece)
        batch.append(piece)
        i += 1
        if len(batch) == 2000:
            yield b"".join(batch)
            batch = []
    yield b"".join(batch) + tail


def s3_item(i):
    return (b"<Contents><Key>many/key-%07d.txt</Key><LastModified>2026-12-16T10:00:00.000Z</LastModified>"
            b"<ETag>&quot;d41d8cd98f00b204e9800998ecf8427e&quot;</ETag><Size>%d</Size>"
            b"<StorageClass>STANDARD</StorageClass></Contents>" % (i, i))


def dav_item(i):
    return (b"<d:response><d:href>/dav/many/file-%07d.txt</d:href><d:propstat><d:prop><d:resourcetype/>"
            b"<d:getcontentlength>%d</d:getcontentlength>"
            b"<d:getlastmodified>Wed, 16 Dec 2026 10:00:00 GMT</d:getlastmodified></d:prop>"
            b"<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>" % (i, i))


def mlsd_item(i):
    return b"modify=20261216100000;perm=adfr;size=%d;type=file;unique=803g%x; entry-%07d.txt\r\n" % (i, i, i)


def http_body():
    if mode == "s3":
        return records(b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>bench</Name>'
                       b"<Prefix>many/</Prefix><IsTruncated>false</IsTruncated>", s3_item, b"</ListBucketResult>")
    return records(b'<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:">'
                   b"<d:response><d:href>/dav/many/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
                   b"</d:resourcetype></d:prop></d:propstat></d:response>", dav_item, b"</d:multistatus>")


def serve_http(conn):
    data = b""
    while True:
        while b"\r\n\r\n" not in data:
            more = conn.recv(65536)
            if not more:
                return
            data += more
        head, data = data.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(data) < length:
            data += conn.recv(65536)
        data = data[length:]
        status = b"207 Multi-Status" if mode == "dav" else b"200 OK"
        conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Type: application/xml\r\nTransfer-Encoding: chunked\r\n\r\n")
        for piece in http_body():
            if piece:
                conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
        conn.sendall(b"0\r\n\r\n")


def serve_ftp(conn):
    conn.sendall(b"220 bench\r\n")
    passive = None
    data = b""
    while True:
        while b"\r\n" not in data:
            more = conn.recv(4096)
            if not more:
                return
            data += more
        line, data = data.split(b"\r\n", 1)
        verb = line.split(b" ")[0].upper()
        if verb == b"USER":
            conn.sendall(b"331 password\r\n")
        elif verb == b"PASS":
            conn.sendall(b"230 in\r\n")
        elif verb == b"PWD":
            conn.sendall(b'257 "/" is the current directory\r\n')
        elif verb in (b"CWD", b"TYPE"):
            conn.sendall(b"250 ok\r\n" if verb == b"CWD" else b"200 ok\r\n")
        elif verb in (b"EPSV", b"PASV"):
            passive = socket.socket()
            passive.bind(("127.0.0.1", 0))
            passive.listen(1)
            p = passive.getsockname()[1]
            if verb == b"EPSV":
                conn.sendall(b"229 Entering Extended Passive Mode (|||%d|)\r\n" % p)
            else:
                conn.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (p >> 8, p & 255))
        elif verb == b"MLSD" and passive:
            conn.sendall(b"150 listing\r\n")
            out, _ = passive.accept()
            for piece in records(b"", mlsd_item, b""):
                if piece:
                    out.sendall(piece)
            out.close()
            passive.close()
            passive = None
            conn.sendall(b"226 done\r\n")
        elif verb == b"QUIT":
            conn.sendall(b"221 bye\r\n")
            return
        else:
            conn.sendall(b"502 no\r\n")


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(8)
while True:
    conn, _ = server.accept()
    handler = serve_ftp if mode == "ftp" else serve_http

    def run(c=conn, h=handler):
        try:
            h(c)
        except OSError:
            pass
        finally:
            c.close()

    threading.Thread(target=run, daemon=True).start()
