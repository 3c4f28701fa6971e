#!/usr/bin/env python3
"""Writes the detection corpus into corpus/: short, real-looking texts of the kinds that a guess
of the encoding gets wrong, each as <class>--<case>.<encoding>.txt beside its text in UTF-8
(".expected"), or with an empty ".refused" when no reading of it is right.

The classes (the part before "--"):
  nearutf8   Japanese UTF-8 with one broken sequence: refused, never a single-byte code page
  fewkana    EUC-JP and Shift_JIS with next to no kana (kanji lists, symbol tables, dictionaries)
  lonebyte   ASCII text with one or two high bytes between Latin letters or digits
  western    European texts in their own code pages, few high bytes each
  jisx0213   EUC-JIS-2004 and Shift_JIS-2004 holding characters beyond JIS X 0208
  japanese   Japanese prose and lists in every Japanese encoding, the guard
  cjk        Chinese and Korean texts, which must not become Japanese

The committed files are what the tests read; run this again only to change them:
    python3 make_corpus.py
"""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent / "corpus"


def write(cls, case, codec, text, data=None, refused=False):
    base = f"{cls}--{case}.{codec}"
    (HERE / f"{base}.txt").write_bytes(data if data is not None else text.encode(codec))
    if refused:
        (HERE / f"{base}.refused").write_bytes(b"")
    else:
        (HERE / f"{base}.expected").write_bytes(text.encode("utf-8"))


PROSE = (
    "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。"
    "何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。\n"
    "吾輩はここで始めて人間というものを見た。しかもあとで聞くとそれは書生という人間中で"
    "一番獰悪な種族であったそうだ。\n"
)


def near_utf8():
    good = PROSE.encode("utf-8")
    cut = good.index("名前".encode("utf-8"))
    # A sequence cut short in mid-text: the last byte of 名 lost.
    write("nearutf8", "cut-sequence", "utf-8", "", good[:cut + 2] + good[cut + 3:], refused=True)
    # An encoded surrogate (CESU-style) in the middle of the text.
    write("nearutf8", "encoded-surrogate", "utf-8", "",
          good[:cut] + b"\xed\xa0\xbd" + good[cut:], refused=True)
    # One Latin-1 byte among Japanese UTF-8.
    write("nearutf8", "latin1-byte", "utf-8", "", good[:cut] + b"\xe9" + good[cut:], refused=True)
    # A list of names, one of them cut.
    names = "山田太郎\n佐藤花子\n鈴木一郎\n高橋美咲\n田中健太\n".encode("utf-8")
    write("nearutf8", "name-list-cut", "utf-8", "", names[:4] + names[5:], refused=True)
    # Western UTF-8 (accents) with one broken sequence.
    fr = "Le café était fermé. Élodie a réservé une crêpe à emporter.\n".encode("utf-8")
    write("nearutf8", "french-cut", "utf-8", "", fr[:9] + fr[10:], refused=True)


KANJI_LIST = "".join(
    f"{k}\t{r}\n" for k, r in [("亜", "ア"), ("唖", "ア"), ("娃", "ア"), ("阿", "ア"), ("哀", "アイ"),
                               ("愛", "アイ"), ("挨", "アイ"), ("姶", "アイ"), ("逢", "アイ"),
                               ("葵", "アオイ"), ("茜", "アカネ"), ("穐", "アキ")])
KANJI_ONLY = "山川田畑森林木竹花草石岩海空雲雨雪風光月星火水土金銀鉄本書紙筆机椅子窓戸門家庭道路橋駅港町村市県国\n"
DEFINITIONS = (
    "一覧\t一番目の表\n人名\t人の名前\n地名\t土地の名前\n年号\t年の呼び名\n"
    "単位\t長さ重さ等\n記号\t印と符号\n"
)
BOX = "┌─┬─┐\n│表│枠│\n├─┼─┤\n│■│□│\n└─┴─┘\n"
SYMBOLS = "○●◎◇◆□■△▲▽▼※〒→←↑↓〓\n§¶†‡♪♭♯☆★\n"
GREEK_CYR = "αβγδεζηθ ΑΒΓΔ\nабвгдеё АБВГД\n"
DICT_LINES = (
    "愛情 [あいじょう] 深く愛する気持ち。\n"
    "曖昧 [あいまい] 確かでないこと。\n"
    "相手 [あいて] 物事を共にする人。\n"
)
SHORT_ADDR = "東京都千代田区丸の内一丁目\n大阪府大阪市北区梅田三丁目\n"
FULLWIDTH = "ＡＢＣ１２３　（株）東京\n"


# Short headings and table cells of a Japanese manual: a few bytes that CP932 also takes (as
# half-width katakana) or that pass for a UTF-8 sequence or two.
SHORT = [("heading-menu", "11. メニュー\n"), ("table-header", "1 行目  意味\n"), ("two-kanji", "出力\n"),
         ("label-colon", "探し方：\n"), ("katakana-cut", "添付マニュア\n"), ("item", "- 活動記録\n")]


def few_kana():
    for case, text in SHORT:
        write("fewkana", case, "euc_jp", text)
        write("fewkana", case, "shift_jis", text)
    for case, text in [("kanji-readings", KANJI_LIST), ("kanji-only", KANJI_ONLY),
                       ("definitions", DEFINITIONS), ("box-drawing", BOX), ("symbols", SYMBOLS),
                       ("greek-cyrillic-rows", GREEK_CYR), ("dictionary", DICT_LINES),
                       ("addresses", SHORT_ADDR), ("fullwidth", FULLWIDTH)]:
        write("fewkana", case, "euc_jp", text)
        write("fewkana", case, "shift_jis", text.replace("\n", "\r\n"))


def lone_byte():
    write("lonebyte", "pound-before-digits", "cp1252", "The ticket costs £25 at the door.\n")
    write("lonebyte", "pound-twice", "cp1252", "Lunch was £12.50 and dinner £30.\n")
    write("lonebyte", "mac-apostrophe", "mac_roman", "Please don’t forget the meeting at 10.\n")
    write("lonebyte", "mac-apostrophes", "mac_roman", "It’s the user’s choice.\n")
    write("lonebyte", "degree", "cp1252", "Bake at 180°C for 25 minutes.\n")
    write("lonebyte", "cafe", "cp1252", "Meet me at the café on Main Street.\n")
    write("lonebyte", "section", "latin-1", "See §4 of the contract.\n")
    write("lonebyte", "euro", "cp1252", "Price: 15€ per person.\n")
    write("lonebyte", "naive", "cp1252", "A naïve plan.\n")


WESTERN = [
    ("english-curly", "cp1252",
     "“Good morning,” she said – it was the first time we’d spoken. "
     "The shop’s sign read “Open” — but the door was locked…\n"),
    ("english-dashes", "cp1252",
     "Results – week 12\nThe team’s score rose to 42 — a record.\n“Well done,” wrote the coach.\n"),
    ("turkish", "cp1254",
     "Bugün hava çok güzeldi. Sabah erkenden kalkıp deniz kenarında yürüyüş yaptım. "
     "Öğleden sonra arkadaşlarımla buluşup çay içtik ve uzun uzun sohbet ettik.\n"),
    ("turkish-short", "cp1254", "Teşekkür ederim, görüşmek üzere.\n"),
    ("greek", "iso8859_7",
     "Η Αθήνα είναι η πρωτεύουσα της Ελλάδας. Άλλες μεγάλες πόλεις είναι η Θεσσαλονίκη "
     "και η Πάτρα. Όλοι οι επισκέπτες αγαπούν την Ακρόπολη.\n"),
    ("greek-tonos", "iso8859_7",
     "Άνοιξη στην Αθήνα. Ήταν μια όμορφη μέρα. Όλα τα λουλούδια άνθιζαν και ο ουρανός ήταν γαλάζιος.\n"),
    ("greek-1253", "cp1253",
     "Σήμερα το πρωί πήγαμε στη θάλασσα. Το νερό ήταν ζεστό και ο ήλιος έλαμπε.\n"),
    ("polish-1250", "cp1250",
     "Dzisiaj rano poszłam do sklepu. Kupiłam chleb, masło i świeże jabłka. "
     "Pogoda była piękna, więc wróciłam pieszo.\n"),
    ("polish-8859-2", "iso8859_2",
     "Zażółć gęślą jaźń. Wczoraj wieczorem czytałem książkę o historii Krakowa.\n"),
    ("german", "cp1252", "Die Straße war nass, aber wir gingen trotzdem spazieren. Schön!\n"),
    ("french-latin1", "latin-1", "Le garçon a mangé une pêche à la fenêtre.\n"),
    ("russian-1251", "cp1251",
     "Сегодня утром шёл дождь. Я сидел у окна и читал книгу о старом городе.\n"),
]


def western():
    for case, codec, text in WESTERN:
        write("western", case, codec, text)


# Characters of JIS X 0213 that JIS X 0208 lacks: plane 1 additions and a few of plane 2.
X0213 = "𠀋 俱 剝 𠮟 吞 噓 姸 屛 幷 瘦 繫 ㋐ ㋑ ㋒ ⓐ ⓑ ♠ ♡ か゚ き゚"


def jis_x0213():
    lines = [f"{i:03d}\t{word}\n" for i, word in
             enumerate(["見出し語", "吾輩は猫である", "こんにちは", "東京都", "漢字辞典"] * 20)]
    extra = "\t".join(X0213.split()) + "\n"
    text = "".join(lines[:40]) + "追加の文字：" + extra + "".join(lines[40:])
    write("jisx0213", "dictionary", "euc_jis_2004", text)
    write("jisx0213", "dictionary", "shift_jis_2004", text.replace("\n", "\r\n"))
    short = "剝製の𠮟責と噓の話。\n"
    write("jisx0213", "short", "euc_jis_2004", short)
    write("jisx0213", "short", "shift_jis_2004", short)


JAPANESE = [
    ("prose", PROSE),
    ("names", "山田太郎\n佐藤花子\n鈴木一郎\n高橋美咲\n田中健太\n"),
    ("mixed-ascii", "Version 2.1 のリリースノート\n- バグを修正しました\n- 速度を改善しました\n"),
    ("halfwidth", "ｶﾀｶﾅ ﾃｽﾄ ｱｲｳｴｵ\n半角カナの行です。\n"),
    ("places", "京都\n大阪\n札幌\n"),
    ("table", "番号\t名前\t金額\n1\t山田\t1,000円\n2\t佐藤\t2,500円\n"),
]


def japanese():
    for case, text in JAPANESE:
        write("japanese", case, "euc_jp", text)
        write("japanese", case, "cp932", text.replace("\n", "\r\n"))
        write("japanese", case, "utf-8", text)


CJK = [
    ("gb18030-prose", "gb18030",
     "今天早上下了一场大雨。我坐在窗前喝茶，看着街上的行人撑着雨伞匆匆走过。"
     "下午雨停了，我和朋友一起去公园散步，空气非常清新。晚上我们在附近的小饭馆吃了饺子。\n"),
    ("gb18030-notice", "gb18030",
     "会议通知\n时间：三月十四日下午两点\n地点：本馆三楼大会议室\n"
     "议题：讨论新项目计划和下半年预算调整。请各部门负责人准时参加。\n"),
    ("big5-prose", "big5",
     "我們學校的圖書館去年春天重新開放了。一樓有兒童閱覽室和小咖啡廳，二樓有安靜的自習區。\n"),
    ("euc-kr-prose", "euc_kr",
     "오늘은 아침부터 비가 내렸다. 나는 따뜻한 차를 마시며 책을 읽었다. 오후에는 친구를 만났다.\n"),
    ("euc-kr-list", "euc_kr", "사과\n배\n포도\n딸기\n수박\n참외\n복숭아\n"),
]


def cjk():
    for case, codec, text in CJK:
        write("cjk", case, codec, text)


if __name__ == "__main__":
    HERE.mkdir(exist_ok=True)
    for f in HERE.iterdir():
        f.unlink()
    near_utf8()
    few_kana()
    lone_byte()
    western()
    jis_x0213()
    japanese()
    cjk()
