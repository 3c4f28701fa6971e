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
    # An RTF document saved with a UTF-8 mark and blank lines before it, named .txt.
    write("utf8bom_rtf.txt", b"\xef\xbb\xbf\r\n\r\n{\\rtf1\\ansi Hello\\par\n}")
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
    # As an older office suite writes character styles: "\\*" before the style's word in the middle
    # of a group, whose text is the document's.
    "star_mid_group.rtf": rb"""{\rtf1\ansi\deff0{\fonttbl{\f0 Times;}}
{\stylesheet{\s0 Normal;}{\*\cs15\b Strong;}}
\pard\plain First {\b\*\cs15 strong} word.\par
{\pard\plain\*\cs15 Whole paragraph in a style.\par}
Last line.\par
}""",
    # Lists, a list override and level texts written without their table's "{\\*\\listtable" wrapper.
    "bare_list_table.rtf": rb"""{\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}}
{\list\listtemplateid1\listhybrid{\listlevel\levelnfc23\leveljc0\levelfollow0\levelstartat1
{\leveltext\leveltemplateid67698689\'01\u-3913 ?;}{\levelnumbers;}\f1\fi-360\li720}{\listname Bullets;}\listid42}
{\listoverride\listid42\listoverridecount0\ls1}
{\leveltext\'02\'00.;}{\levelnumbers\'01;}
\pard\ls1\fi-360\li720{\listtext\f1 \'b7\tab}First item\par
{\listtext\f1 \'b7\tab}Second item\par
\pard After the list.\par
}""",
    # A nested table with the fallback that writers put beside it for readers without nested tables.
    "nested_table.rtf": rb"""{\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}
\pard\intbl\itap1 Outer A\cell
\pard\intbl\itap2 Inner 1\nestcell Inner 2\nestcell{\*\nesttableprops\trowd\cellx1000\cellx2000\nestrow}
{\nonesttables\par Inner 1 Inner 2\par}
\pard\intbl\itap1 \cell\trowd\cellx3000\cellx6000\row
\pard After\par
}""",
}


def rtf_fixtures():
    for name, data in RTF.items():
        write(name, data)


# Text in other languages' legacy encodings, each file beside its text in UTF-8 (".expected"), so a
# test can tell an exact decode from mojibake. Several natural paragraphs per encoding: detection
# differs with the words, so one sample per encoding would prove little.
FOREIGN = {
    "euc-kr": [
        "오늘은 아침부터 비가 내렸다. 창밖으로 보이는 골목길은 조용했고, 우산을 쓴 사람들이 "
        "천천히 지나갔다. 나는 따뜻한 보리차를 한 잔 끓여 책상 앞에 앉았다. 어제 읽다 만 소설의 "
        "마지막 장을 펼치니, 주인공이 오래된 기차역에서 옛 친구를 기다리는 장면이 나왔다. 비 오는 "
        "날에는 이상하게도 글이 더 잘 읽힌다. 점심을 먹은 뒤에는 밀린 편지를 정리하고, 저녁에는 "
        "어머니께 전화를 드릴 생각이다.\n",
        "우리 동네 도서관은 작년 봄에 새로 문을 열었다. 일 층에는 어린이 열람실과 작은 카페가 "
        "있고, 이 층에는 조용히 공부할 수 있는 자리가 백 개 넘게 마련되어 있다. 주말이면 가족 "
        "단위 방문객이 많아서 자리를 구하기가 쉽지 않다. 나는 주로 평일 저녁에 들러 신문을 읽거나 "
        "역사책을 빌려 온다. 사서 선생님은 늘 친절하게 새로 들어온 책을 추천해 주신다.\n",
        "김치찌개를 맛있게 끓이려면 잘 익은 김치가 가장 중요하다. 먼저 냄비에 돼지고기를 넣고 "
        "중간 불에서 볶다가, 김치를 넣고 함께 충분히 볶는다. 그다음 멸치 육수를 붓고 두부와 대파를 "
        "넣어 이십 분 정도 끓인다. 간은 마지막에 국간장으로 맞추는 것이 좋다.\r\n"
        "밥 한 공기와 함께 먹으면 추운 겨울날 이보다 든든한 음식이 없다.\r\n",
        "회의 안내\n\n일시: 3월 14일 목요일 오후 2시\n장소: 본관 3층 대회의실\n"
        "안건: 신규 사업 계획 검토, 하반기 예산 조정\n\n참석이 어려운 분은 수요일까지 "
        "총무팀으로 연락해 주시기 바랍니다. 자료는 회의 하루 전에 메일로 보내 드리겠습니다. 회의가 "
        "끝난 뒤에는 간단한 다과가 준비되어 있으니 바쁘시더라도 잠시 자리를 지켜 주시면 "
        "감사하겠습니다.\n",
    ],
    # Syllables that only Windows' extension of EUC-KR (UHC) holds: 똠, 햏, 뷁, 쌰, 퓶.
    "cp949": [
        "지난 주말에는 친구와 함께 시내에 새로 생긴 태국 음식점에 갔다. 나는 처음으로 똠얌꿍을 "
        "먹어 보았는데, 새콤하고 매운 국물이 생각보다 훨씬 입에 잘 맞았다. 친구는 팟타이와 "
        "쏨땀을 주문했다. 가게 주인은 방콕에서 십 년 넘게 요리를 했다고 한다. 다음에는 다른 "
        "친구들도 데려와서 여러 가지 요리를 나누어 먹어 보고 싶다.\n",
        "인터넷 게시판이 처음 유행하던 시절에는 '햏자'나 '뷁' 같은 낯선 말들이 쏟아져 나왔다. "
        "지금 다시 보면 웃음이 나지만, 그때는 그런 말을 쓰는 것이 하나의 놀이였다. 어떤 사람들은 "
        "'쌰'라는 감탄사를 즐겨 쓰기도 했다. 이런 글자들은 옛 완성형 표준에는 없어서, 오래된 "
        "프로그램에서는 물음표로 깨져 보이곤 했다. 퓶 같은 글자도 마찬가지였다.\n",
    ],
    "big5": [
        "今天早上下了一場大雨，街道上的行人都撐著傘匆匆走過。我泡了一壺烏龍茶，坐在窗邊讀昨天"
        "買的小說。書中的主角是一位年輕的醫生，他離開繁華的城市，到偏遠的山村行醫。村裡的老人們"
        "起初並不信任他，但他每天耐心地為大家看病，漸漸贏得了村民的尊敬。讀到這裡，我不禁想起"
        "小時候在鄉下外婆家度過的暑假。那時每天清晨都被雞叫聲吵醒，外婆總是已經在廚房裡煮好了"
        "稀飯和醬菜。\n",
        "臺北的夜市是觀光客最喜歡的地方之一。傍晚時分，攤販們陸續擺出各式各樣的小吃：蚵仔煎、"
        "滷肉飯、珍珠奶茶、臭豆腐，香味飄滿整條街。週末的人潮特別多，常常要排隊半個小時才買得到。"
        "除了吃東西，夜市裡也有套圈圈、射氣球等遊戲，讓孩子們玩得不亦樂乎。如果你第一次來臺灣，"
        "一定要找一個晚上去逛逛，感受一下當地人的生活氣息。\n",
        "學習一種新的語言需要時間和耐心。剛開始的時候，發音和文法都很困難，常常說錯話而覺得不好"
        "意思。不過，只要每天練習，慢慢就會進步。我建議多看電影、多聽音樂，也可以找一位語言交換的"
        "朋友，一起聊天互相幫助。最重要的是不要害怕犯錯，因為錯誤正是學習的一部分。\r\n"
        "我自己學日文的時候，就是靠每天看一集連續劇，慢慢聽懂了大部分的對話。\r\n",
        "圖書館公告\n\n本館自下週一起延長開放時間：週一至週五上午八點至晚上十點，週末上午九點至"
        "下午六點。借書證遺失的讀者，請攜帶身分證到一樓服務台辦理補發。另外，本館將於下個月舉辦"
        "兒童說故事活動，歡迎家長帶小朋友一起參加。活動名額有限，請於本月底前到服務台或以電話報名。"
        "如有任何疑問，請洽詢本館服務人員，謝謝您的合作。\n",
    ],
    "koi8-r": [
        "Сегодня утром шёл сильный дождь, и улицы нашего города совсем опустели. Я заварил крепкий "
        "чай, сел у окна и открыл книгу, которую давно собирался прочитать. Это роман о молодом "
        "враче, который уезжает из столицы в далёкую деревню. Сначала жители относятся к нему с "
        "недоверием, но постепенно он завоёвывает их уважение.\n",
        "Наша районная библиотека открылась после ремонта прошлой весной. На первом этаже теперь "
        "есть детский зал и небольшое кафе, а на втором - читальный зал с удобными столами и "
        "хорошим освещением. По выходным здесь бывает много семей с детьми. Я обычно прихожу по "
        "вечерам в будни, читаю свежие газеты или беру книги по истории.\n",
        "Чтобы сварить хороший борщ, нужно время. Сначала варят бульон из говядины, потом добавляют "
        "нарезанную свёклу, морковь, лук и капусту. Картофель кладут за двадцать минут до "
        "готовности. В конце добавляют чеснок и зелень, а подают борщ со сметаной и чёрным хлебом.\r\n"
        "Говорят, что на второй день он становится ещё вкуснее.\r\n",
        "Уважаемые жильцы!\n\nВ четверг, 14 марта, с 10:00 до 16:00 в доме будет отключена горячая "
        "вода в связи с плановыми работами. Просим заранее запастись водой. По всем вопросам "
        "обращайтесь в управляющую компанию по телефону, указанному на доске объявлений.\n\n"
        "Приносим извинения за временные неудобства. Администрация.\n",
    ],
    "windows-1252": [
        "Ce matin, il pleuvait à verse et les rues du quartier étaient presque désertes. J’ai "
        "préparé un café bien fort, je me suis installé près de la fenêtre et j’ai enfin ouvert le "
        "roman que ma sœur m’avait offert à Noël. L’histoire commence dans une petite gare de "
        "province, où un médecin âgé attend un train qui n’arrive jamais…\n",
        "Unsere Stadtbücherei hat nach der Renovierung im Frühjahr wieder geöffnet. Im Erdgeschoss "
        "gibt es jetzt eine Kinderabteilung und ein kleines Café, im ersten Stock einen ruhigen "
        "Lesesaal mit großen Fenstern. „Wir wollten einen Ort schaffen, an dem man gern bleibt“, "
        "sagt die Leiterin. Der Jahresbeitrag kostet weiterhin 12 € für Erwachsene; Schüler und "
        "Studenten zahlen nichts.\n",
        "Para preparar una buena tortilla de patatas hacen falta paciencia y buenos ingredientes. "
        "Primero se pelan las patatas, se cortan en láminas finas y se fríen a fuego lento en "
        "abundante aceite de oliva. Mientras tanto, se baten seis huevos con una pizca de sal. "
        "¿Cebolla o sin cebolla? Esa es la eterna discusión en España.\r\n",
        "A reunião de condomínio está marcada para quinta-feira, às 19h30, no salão de festas. Na "
        "pauta: a pintura da fachada, a troca do portão da garagem e o orçamento para o próximo "
        "ano. Pedimos a todos os moradores que confirmem presença até terça – quem não puder "
        "comparecer pode enviar uma procuração assinada. Obrigado pela atenção!\n",
    ],
    "mac-roman": [
        "Le marché du samedi matin est l’un des plaisirs de la vie en province. On y trouve des "
        "fromages affinés, du pain de campagne encore tiède, des légumes cueillis la veille et, en "
        "été, des pêches si mûres qu’elles fondent dans la bouche. Les habitués se saluent, "
        "échangent des nouvelles et discutent du temps qu’il fera…\n",
        "Liebe Grüße aus München! Das Wetter ist herrlich, wir sind gestern mit dem Fahrrad an die "
        "Isar gefahren und haben dort Brezeln und Weißwürste gegessen. Morgen möchten wir ins "
        "Deutsche Museum, übermorgen geht es weiter nach Österreich. Ich schicke Dir bald ein paar "
        "Fotos. Bis dahin alles Gute, Dein Jörg\n",
        "El año pasado viajamos al norte de España durante las vacaciones de verano. Recorrimos "
        "pueblos pequeños de Asturias, comimos fabada y probamos la sidra natural, que allí se "
        "sirve escanciada desde lo alto. Las playas eran frías pero preciosas, y por las tardes "
        "caminábamos por los acantilados mientras caía el sol. ¡Qué recuerdos tan bonitos!\r",
        "Vi åkte till stugan vid sjön i början av juli. Där finns ingen el, så vi läste böcker vid "
        "fotogenlampan och lyssnade på lommens rop över vattnet. Varje morgon badade vi i det kalla "
        "vattnet och åt sedan frukost på bryggan: knäckebröd, ost och starkt kaffe. Det är svårt "
        "att tänka sig en bättre semester.\n",
    ],
}

# Python's names for the encodings above.
PYTHON_CODEC = {"euc-kr": "cp949", "cp949": "cp949", "big5": "big5", "koi8-r": "koi8_r",
                "windows-1252": "cp1252", "mac-roman": "mac_roman"}


def is_ks_x_1001(data):
    """True when every double-byte character of CP949 bytes lies in EUC-KR's own range."""
    i = 0
    while i < len(data):
        if data[i] < 0x80:
            i += 1
            continue
        if data[i] < 0xA1 or data[i + 1] < 0xA1:
            return False
        i += 2
    return True


def foreign_fixtures():
    folder = HERE / "foreign"
    folder.mkdir(exist_ok=True)
    for encoding, paragraphs in FOREIGN.items():
        for number, text in enumerate(paragraphs, 1):
            data = text.encode(PYTHON_CODEC[encoding])
            # Python's euc_kr would spell a syllable outside KS X 1001 as an eight-byte jamo
            # sequence; CP949 bytes checked against the EUC-KR range are plain EUC-KR instead.
            assert (encoding == "euc-kr") == is_ks_x_1001(data), (encoding, number)
            assert data.decode(PYTHON_CODEC[encoding]) == text
            assert 300 <= len(data) <= 1000, (encoding, number, len(data))
            name = f"{encoding}-{number}"
            write(f"foreign/{name}.txt", data)
            write(f"foreign/{name}.expected", text.encode("utf-8"))


if __name__ == "__main__":
    text_fixtures()
    rtf_fixtures()
    foreign_fixtures()
