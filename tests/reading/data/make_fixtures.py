#!/usr/bin/env python3
"""Writes the small fixture files of the reading tests into this folder.

The committed files are what the tests read; run this again only to change them:
    python3 make_fixtures.py
"""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent

# Text that every Japanese encoding can hold (JIS X 0208 only).
COMMON = (
    "吾輩は猫である。名前はまだ無い。\n"
    "どこで生れたかとんと見当がつかぬ。\n"
    "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。\n"
)
# Characters that only the Windows form of Shift_JIS (CP932) maps this way, NEC and IBM
# extensions, and half-width katakana.
CP932_EXTRA = "①②③ ～ ∥ － ￢ ㈱ № 髙 﨑 ｶﾀｶﾅ\n"


def write(name, data):
    (HERE / name).write_bytes(data)


def text_fixtures():
    write("utf8.txt", (COMMON + CP932_EXTRA).encode("utf-8"))
    write("utf8bom.txt", b"\xef\xbb\xbf" + COMMON.encode("utf-8"))
    write("utf16le.txt", b"\xff\xfe" + COMMON.encode("utf-16-le"))
    write("utf16be.txt", b"\xfe\xff" + COMMON.encode("utf-16-be"))
    write("utf32le.txt", b"\xff\xfe\x00\x00" + (COMMON + "😀\n").encode("utf-32-le"))
    write("utf32be.txt", b"\x00\x00\xfe\xff" + (COMMON + "😀\n").encode("utf-32-be"))
    write("sjis.txt", (COMMON + CP932_EXTRA).replace("\n", "\r\n").encode("cp932"))
    write("eucjp.txt", COMMON.encode("euc_jp"))
    write("iso2022jp.txt", COMMON.encode("iso2022_jp"))
    write("ascii.txt", b"plain ASCII text\tis UTF-8\r\nsecond line\x0c\n")
    write("empty.txt", b"")
    write("日本語の名前.txt", "名前が日本語のファイル\n".encode("utf-8"))
    # A PNG header: NUL and other control bytes that no text file holds.
    write("binary.txt", b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x10")
    # 0x80 starts no character in CP932 or EUC-JP, and is a C1 control in single-byte sets.
    write("undecodable.txt", b"abc \x80\x81\xfd\xfe\xff def\n")
    # Japanese UTF-8 whose last character lost its final byte.
    write("utf8_truncated.txt", ("日本語のテキストです。" * 8).encode("utf-8")[:-1])


RTF = {
    "styled.rtf": rb"""{\rtf1\ansi\ansicpg1252\deff0
{\fonttbl{\f0\fswiss\fcharset0 Helvetica;}{\f1\froman\fcharset0 Times New Roman;}}
{\colortbl;\red255\green0\blue0;\red0\green0\blue255;}
\f0\fs24 Plain {\b bold} {\i italic} {\ul under}{\ulnone  }{\strike gone} {\cf1 red} {\cf2\fs36 big blue} {\f1 times}\par
Second\b  bold\b0  end\par
}""",
    # As TextEdit writes Japanese: Shift_JIS bytes under a font with \fcharset128, a Japanese font
    # name, a trail byte written as plain ASCII ("\'83e" is テ) and one that is a backslash
    # ("\'95\\" is 表); then a Latin font, a Chinese and a Cyrillic one.
    "jp_fcharset128.rtf": rb"""{\rtf1\ansi\ansicpg1252\cocoartf2639
{\fonttbl\f0\fnil\fcharset128 HiraginoSans-W3;\f1\fswiss\fcharset0 Helvetica;{\f2\fnil\fcharset128 \'82\'6c\'82\'72 \'96\'be\'92\'a9;}
{\f3\fnil\fcharset134 SimSun;}{\f4\fnil\fcharset204 Arial Cyr;}}
{\colortbl;\red255\green255\blue255;}
\pard\f0\fs24 \cf0 \'93\'fa\'96\'7b\'8c\'ea\'82\'cc\'83e\'83L\'83X\'83g\'81\'40\'87\'40\'81\'60\'b6\'c0\'b6\'c5\'95\\\par
\f2 \'96\'be\'92\'a9\f1  caf\'e9\par
\f3 \'d6\'d0\'ce\'c4\f4  \'cf\'f0\'e8\'e2\'e5\'f2\par
}""",
    "unicode_uc.rtf": rb"""{\rtf1\ansi\ansicpg932\deff0{\fonttbl{\f0\fnil\fcharset128 MS Mincho;}}
\f0\uc2\u26085\'93\'fa\u26412\'96\'7b\uc1\u-30050?{\uc0\u-10179\u-8704}\u12354?\par
{\uc3\u12356 abc}d\par
}""",
    "table.rtf": rb"""{\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}
Before\par
\trowd\cellx2000\cellx4000\pard\intbl A1\cell B1\cell\row
\trowd\cellx2000\cellx4000\pard\intbl A2\cell B2\cell\pard\intbl{\trowd\cellx2000\cellx4000\row}
\pard After\par
}""",
    "field.rtf": rb"""{\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}
See {\field{\*\fldinst{HYPERLINK "https://example.org/"}}{\fldrslt{\ul\cf1 the site}}} and {\field{\fldinst PAGE}{\fldrslt 7}}.\par
}""",
    # Raw bytes after \bin may hold braces and backslashes; none of them is RTF.
    "bin.rtf": b"{\\rtf1\\ansi A{\\pict\\wmetafile8\\bin6 {}\\}{x}B\\bin3 {\\}C\\par\n}",
    "destinations.rtf": rb"""{\rtf1\ansi\ansicpg1252\deff0
{\fonttbl{\f0\froman Times;{\*\panose 02020603050405020304}}}
{\colortbl;\red0\green0\blue0;}
{\stylesheet{\s0 Normal;}{\*\cs10 Default Paragraph Font;}}
{\*\generator Writer 1.0;}
{\info{\title Secret title}{\author Somebody}{\*\company Co}}
{\*\listtable{\list{\listlevel{\leveltext\'02\'00.;}}}}
{\*\themedata 504b0304}{\*\datastore 0105}{\*\latentstyles{\lsdlockedexcept Normal;}}
{\header Header text\par}{\footer Footer text\par}
\pard Body{\footnote Footnote text}{\*\bkmkstart mark}{\*\bkmkend mark} text{\pict\pngblip 89504e47}{\object\objemb{\*\objdata 0105}{\result fallback}}{\*\unknowndest hidden}\par
{\annotation note}End\par
}""",
    "not_rtf.rtf": b"This is plain text, not RTF.\n",
    "truncated.rtf": rb"{\rtf1\ansi Some text {\b bold",
    # What some writers leave after the document's closing brace; word processors ignore it.
    "stray_brace.rtf": rb"{\rtf1\ansi Some text}}",
    "trailing_text.rtf": b"{\\rtf1\\ansi Body\\par\r\n}\r\n-- \r\nSent with MailTool {v2.1}\r\n",
    "trailing_groups.rtf": rb"""{\rtf1\ansi Body\par
}
{\*\generator Exporter 2.1;}{\info{\title Not the body}}
""",
    "two_documents.rtf": rb"""{\rtf1\ansi First document\par
}
{\rtf1\ansi Second document\par
}
""",
    "empty.rtf": b"",
}


def rtf_fixtures():
    for name, data in RTF.items():
        write(name, data)


if __name__ == "__main__":
    text_fixtures()
    rtf_fixtures()
