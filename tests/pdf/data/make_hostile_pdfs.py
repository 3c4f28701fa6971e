#!/usr/bin/env python3
"""Writes the small, odd but well-formed PDF files that the PDF window's check must survive.

Each is a few kilobytes and costs a PDF reader minutes, gigabytes or its life: the check has to
end each of them while the program stays answering. The committed files are what the tests read;
run this again only to change them:
    python3 make_hostile_pdfs.py
"""
import pathlib
import zlib

HERE = pathlib.Path(__file__).resolve().parent

PAGE = b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 300] /Contents %d 0 R >>"
INK = b"0 0 0 rg 20 20 160 260 re f\n"


def stream(data, extra=b""):
    return b"<< /Length %d%s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def write_pdf(name, objects):
    """objects: the bodies of objects 1..n; object 1 is the catalogue."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    (HERE / name).write_bytes(bytes(out))


def no_pages():
    """A well-formed PDF whose page tree is empty: nothing to draw."""
    write_pdf("no-pages.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [] /Count 0 >>",
    ])


def deep_page_tree():
    """A hundred nested page-tree nodes, the last listing itself among its kids."""
    depth = 100
    # 1 catalogue, 2 .. depth+1 the nodes, then one page and its content.
    page, content = depth + 2, depth + 3
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    for level in range(depth):
        number = level + 2
        parent = b" /Parent %d 0 R" % (number - 1) if level else b""
        kids = b"%d 0 R" % (number + 1) if level + 1 < depth else b"%d 0 R %d 0 R" % (number, page)
        objects.append(b"<< /Type /Pages%s /Kids [%s] /Count %d >>" % (parent, kids, depth - level))
    objects.append(PAGE % (depth + 1, content))
    objects.append(stream(INK))
    write_pdf("deep-page-tree.pdf", objects)


def looping_page_tree():
    """Two page-tree nodes that are each other's kid, with a page between them."""
    write_pdf("looping-page-tree.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1000000 >>",
        b"<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 4 0 R 3 0 R] /Count 999999 >>",
        PAGE % (2, 5),
        stream(INK),
    ])


def shared_kids(name, fanout, levels):
    """fanout ** levels pages from `levels` nodes that each list the next one `fanout` times."""
    # 1 catalogue, 2 .. levels+1 the nodes, then the one page and its content.
    page, content = levels + 2, levels + 3
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    for level in range(levels):
        number = level + 2
        child = number + 1  # the next node, or the page under the last one
        kids = b" ".join([b"%d 0 R" % child] * fanout)
        objects.append(b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, fanout ** (levels - level)))
    objects.append(PAGE % (levels + 1, content))
    objects.append(stream(INK))
    write_pdf(name, objects)


def huge_page_count():
    """A billion pages (64 to the fifth): more than a reader can even list."""
    shared_kids("huge-page-count.pdf", 64, 5)


def ten_million_pages():
    """Ten million pages (56 to the fourth): listed in a moment, but measuring them all, as a
    viewer does before it draws, takes minutes."""
    shared_kids("ten-million-pages.pdf", 56, 4)


def endless_content():
    """A page whose drawing never ends: form 0 draws a square, every form after it draws the one
    before it four times, and the page draws the twentieth: 4^20 squares in a few hundred bytes."""
    forms = 21
    # 1 catalogue, 2 pages, 3 page, 4 page content, 5 .. 5+forms-1 the forms.
    first = 5
    resources = b"/Resources << /XObject << %s >> >>"

    def form(index, body, names):
        extra = b" /Type /XObject /Subtype /Form /BBox [0 0 200 300] " + resources % names
        return stream(body, extra)

    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R "
        + resources % (b"/F %d 0 R" % (first + forms - 1)) + b" >>",
        stream(b"/F Do\n"),
        stream(INK, b" /Type /XObject /Subtype /Form /BBox [0 0 200 300]"),
    ]
    for index in range(1, forms):
        body = b"q 0.5 0 0 0.5 0 0 cm /G Do Q q 0.5 0 0 0.5 100 0 cm /G Do Q " \
               b"q 0.5 0 0 0.5 0 150 cm /G Do Q q 0.5 0 0 0.5 100 150 cm /G Do Q\n"
        objects.append(form(index, body, b"/G %d 0 R" % (first + index - 1)))
    write_pdf("endless-content.pdf", objects)


def decompression_bomb():
    """A page whose content stream is 10 KB on disk and four gigabytes once inflated: deflated
    twice, each pass squeezing a long run of blanks about a thousandfold."""
    size = 4 << 30
    block = b" " * (1 << 20)
    inner = zlib.compressobj(9)
    once = bytearray()
    for _ in range(size // len(block)):
        once += inner.compress(block)
    once += inner.flush()
    twice = zlib.compress(bytes(once), 9)
    write_pdf("decompression-bomb.pdf", [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        PAGE % (2, 4),
        stream(twice, b" /Filter [/FlateDecode /FlateDecode]"),
    ])


if __name__ == "__main__":
    no_pages()
    deep_page_tree()
    looping_page_tree()
    huge_page_count()
    ten_million_pages()
    endless_content()
    decompression_bomb()
