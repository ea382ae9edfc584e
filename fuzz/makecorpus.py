#!/usr/bin/env python3
"""Writes the seed corpus under fuzz/corpus/<target>/ from cases of tests/http and tests/httpparse.

Each target's input starts with its option bytes (see the target's comment); the
seeds give the plain choice. Run again after changing a case; files are named by
their content's hash, so rerunning adds nothing twice.
"""
import hashlib
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def multipartbody(boundary, parts=(("name=\"a\"", "1"), ("name=\"f\"; filename=\"f.txt\"", "file"))):
    body = ""
    for disposition, data in parts:
        body += f"--{boundary}\r\nContent-Disposition: form-data; {disposition}\r\n\r\n{data}\r\n"
    return body + f"--{boundary}--\r\n"


def multipartrequest(body, parameter="boundary=XyZ", length=None, lower=False):
    name = "content-type" if lower else "Content-Type"
    n = len(body) if length is None else length
    return f"POST /up HTTP/1.1\r\n{name}: multipart/form-data; {parameter}\r\nContent-Length: {n}\r\n\r\n{body}"


def post(media, body, target="/p", length=None):
    n = len(body) if length is None else length
    return f"POST {target} HTTP/1.1\r\nContent-Type: {media}\r\nContent-Length: {n}\r\n\r\n{body}"


def get(target, headers=""):
    return f"GET {target} HTTP/1.1\r\nHost: h\r\n{headers}\r\n"


mp = multipartbody("XyZ")
requests = [
    get("/"),
    "GET / HTTP/1.0\r\n\r\n",
    "GET / HTTP/1.1\nHost: a\n\n",
    "POST / HTTP/1.1\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: -2147483649\r\n\r\n",
    "POST / HTTP/1.1\r\ncontent-length: 5\r\nContent-Type: application/json\r\n\r\n",
    post("application/json", "{\"a\":\"12345\"}", "/j"),
    post("application/json; charset=utf-8", "{\"a\":[1,2]}", "/j?q=1"),
    post("application/json", "{", "/j", length=2147483647),
    post("application/json", "{}", "/j", length=-3),
    post("application/x-www-form-urlencoded", "a=1&b=x+y", "/f?q=1"),
    post("application/x-www-form-urlencoded", "a=1&b=%"),
    post("text/plain;charset=UTF-8", "\"hi\""),
    post("text/plain; charset=UTF-8", "", length=2),
    post("text/html", "", length=5),
    "POST / HTTP/1.1\r\ncontent-type: image/png\r\nContent-Length: 5\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345",
    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nx\r\n0\r\n\r\nx",
    "POST / HTTP/1.1\r\nContent-Length: 40\r\nContent-Type: application/json\r\n\r\nTransfer-Encoding: chunked",
    multipartrequest(mp),
    multipartrequest(mp, length=len(mp) - 1),
    multipartrequest(mp, parameter="boundary=\"XyZ\""),
    multipartrequest(mp, parameter="boundary="),
    multipartrequest(mp, parameter="boundary=\"\""),
    multipartrequest("pre" + mp, length=len(mp) + 3),
    multipartrequest(mp[:-2], length=len(mp) - 2),
    multipartrequest(multipartbody("b" * 256), parameter="boundary=" + "b" * 256),
    multipartrequest(multipartbody("XyZ", (("name=\"e\"", ""),)), lower=True),
    multipartrequest(multipartbody("XyZ", (("name=\"a\"", "x--XyZ y\r\n--XyZz"),))),
    "POST /up HTTP/1.1\r\ncontent-type: multipart/form-data; boundary=XyZ\r\nContent-Length: 500\r\n\r\n"
    "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\nContent-Type: application/json\r\n\r\nabc",
    "GET /api/user?id=7&name=a+b%21 HTTP/1.0\r\n\r\n",
    get("/q?a=1&a=2&b&=v&path_key=/x"),
    get("/q?ipaddress=1.2.3.4&ip%61ddress=5.6.7.8"),
    get("/q?parse%26json=x&path_key=/y"),
    multipartrequest(multipartbody("XyZ", (("name=\"parse&json\"", "{"), ("name=\"ipaddress\"", "1.2.3.4")))),
    get("/q?a=x%00y&b=%4&c=%zz"),
    get("/q?%zz=1&b=2"),
    get("/q?a=%&b=%3&c=%3Q&d=%-0&e=%+5&f=% 5&g=%%30%30"),
    get("/", "X-Real-IP: 10.1.2.3\r\n"),
    get("/", "X-Real-IP: 10.1.2.3\r\nCf-Connecting-IP:   10.9.9.9  \r\n"),
    get("/", "cf-connecting-ip:10.9.9.9\r\n"),
    get("/q?a=1", "A: b\rc\r\n"),
    get("/q?a=1", "A: b\0c\r\n"),
    "GARBAGE\r\n\r\n",
    "\r\nGET / HTTP/1.1\r\n\r\n",
    "GET /a?b?c HTTP/1.1\r\n\r\n",
    "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
    "POST /c HTTP/1.1\r\ncontent-type: application/x-www-form-urlencoded\r\ntransfer-encoding: chunked\r\n\r\n"
    "3;x=1\r\na=1\r\n4\r\n&b=2\r\n0\r\nTrailer: t\r\n\r\n",
    "POST /c HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
    multipartrequest(mp, parameter="boundary=\"XyZ\"; charset=utf-8"),
    post("text/plain; charset=\"utf-8\"", "{}") + "\r\n",
    post("Application/JSON", "{\"a\":\"Content-Type: text/html\"}"),
]

multipartbodies = [
    mp,
    multipartbody("XyZ", (("name=\"a\"", "first"), ("name=\"f\"; filename=\"C:\\dir\\x.txt\"", "line 1\r\nline 2"),
                          ("name=token", ""))),
    multipartbody("XyZ", (("name=\"a\"", "x--XyZ y\r\n--XyZz"),))[:-2],
    "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n--XyZ--\r\n",
    "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\nContent-Type: text/plain\r\n\r\n1\r\n--XyZ--",
    multipartbody("b" * 300),
    "--\r\n\r\n\r\n--\r\n",
    "preamble\r\n" + mp,
    "--XyZ\r\nBad Header\r\n\r\n1\r\n--XyZ--\r\n",
]

urltexts = ["", "a+b%21", "%41%4a%4A", "%00", "x%25y", "%", "%3", "a%3", "%3Q", "%-0", "%+5", "% 5", "%%30%30",
            "name=value&x=%20"]

prefixes = ["log", "filedump", " my.log:1 ", "a#b", "...//::  ", "-_\xe9", ""]
paths = ["httpdir", "httpdir/", "logs\\sub\\ ", "/ \\", ""]


def write(target, content):
    data = content if isinstance(content, bytes) else content.encode("latin-1")
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


for text in requests:
    write("completeness", text)
    write("completenesssplit", b"\x00" + text.encode("latin-1"))
    # One cut at the header end and one in the middle of the body.
    head = text.find("\r\n\r\n")
    cut = head + 4 if head >= 0 else len(text) // 2
    write("completenesssplit", b"\x02" + struct.pack("<HH", cut, (cut + len(text)) // 2) + text.encode("latin-1"))
    for mode in (0, 1):
        write("parsehttpmsg", bytes([mode]) + text.encode("latin-1"))
for body in multipartbodies:
    write("multipart", b"\xff" + body.encode("latin-1"))
write("multipart", b"\x10" + multipartbodies[1].encode("latin-1"))
for text in urltexts:
    write("urldecode", b"\x01" + text.encode("latin-1"))
    write("urldecode", b"\x08" + text.encode("latin-1"))
for prefix in prefixes:
    write("logpath", b"\x00" + prefix.encode("latin-1"))
for path in paths:
    write("logpath", bytes([len(path)]) + (path + "log.20240101_000000_000000.log").encode("latin-1"))
