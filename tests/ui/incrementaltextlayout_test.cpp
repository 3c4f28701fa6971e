/*
 * Puts two plain-text editors through identical edits, one with Qt's own document layout and one
 * with IncrementalTextLayout, and expects the same layout from both. The pair is built with equal
 * settings and edited in step; the random-edit and composition tests then turn each editor into a
 * string of line breaks, heights and scroll range and compare the strings. The texts and edits
 * come from a generator with a fixed seed per test row. The last test looks only at the line
 * count, the size signal and the scroll bar, straight after a single edit.
 */
#include "ui/incrementaltextlayout.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The two editors may differ in nothing but their layout class, or a mismatch would say nothing
// about IncrementalTextLayout.
struct Editors
{
    QPlainTextEdit qt; // Qt's own layout: the reference
    QPlainTextEdit ours;

    Editors(QPlainTextEdit::LineWrapMode wrap, const QString& text)
    {
        auto* doc = new QTextDocument(&ours);
        // The layout has to be in place before setDocument: QPlainTextEdit refuses a document
        // whose layout is not a QPlainTextDocumentLayout.
        doc->setDocumentLayout(new IncrementalTextLayout(doc, &ours));
        ours.setDocument(doc);
        for (QPlainTextEdit* editor : {&qt, &ours}) {
            // Font and wrap mode reach the document that the editor holds at that moment, so they
            // are set after setDocument.
            editor->setFont(QFont(u"Noto Sans CJK JP"_s, 11));
            editor->setLineWrapMode(wrap);
            // Fixed scroll bars: how Qt settles them at first show is not what is compared here.
            editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            editor->resize(320, 240);
            editor->setPlainText(text);
            editor->show();
        }
    }

    // Calls edit once per document, so everything random must be drawn before the call: a draw
    // inside the callable would give the two editors different edits.
    template <typename Edit>
    void apply(Edit edit)
    {
        for (QPlainTextEdit* editor : {&qt, &ours}) {
            QTextCursor cursor(editor->document());
            edit(cursor);
        }
    }

    void resize(int width)
    {
        qt.resize(width, 240);
        ours.resize(width, 240);
    }
};

// Lays out every paragraph (Qt lays out lazily, as they come into view) and describes the result.
QString describe(QPlainTextEdit& editor)
{
    QTextDocument* doc = editor.document();
    QString out;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        // Asking for the rectangle is what gets the paragraph laid out, so it comes before its
        // line count and lines are read.
        const QRectF rect = doc->documentLayout()->blockBoundingRect(block);
        out += u"%1:%2:%3["_s.arg(block.blockNumber()).arg(block.lineCount()).arg(rect.height());
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // Start, length and y of one line: a first line of 12 characters at the top reads
            // "0+12@0", so a break that moves by one character changes the string.
            out += u"%1+%2@%3 "_s.arg(line.textStart()).arg(line.textLength()).arg(line.y());
        }
        out += u"]\n"_s;
    }
    // Qt works the scroll range out when the size is announced, from the paragraphs laid out by
    // then; announce it once more so that both editors count the same paragraphs.
    Q_EMIT doc->documentLayout()->documentSizeChanged(doc->documentLayout()->documentSize());
    out += u"lines %1, scroll range %2\n"_s.arg(doc->lineCount()).arg(editor.verticalScrollBar()->maximum());
    return out;
}

// The upper bound is exclusive: with maxWords 30 a paragraph gets 0 to 29 words, so empty
// paragraphs occur too.
QString sampleText(QRandomGenerator& random, int paragraphs, int maxWords = 30)
{
    // The emoji takes two UTF-16 units, and text positions count units, so a random position or a
    // cut made with left() can fall inside it.
    static const QStringList words = {u"今日は"_s,   u"打ち合わせ"_s,           u"reading"_s,
                                      u"の続き。"_s, u"出席しました。"_s,       u"2024年03月05日"_s,
                                      u"a"_s,        u"supercalifragilistic"_s, u"　"_s,
                                      u"🐱"_s};
    QString text;
    for (int p = 0; p < paragraphs; ++p) {
        const int count = random.bounded(0, maxWords);
        for (int w = 0; w < count; ++w)
            text += words.at(random.bounded(words.size())) + (random.bounded(3) == 0 ? u" "_s : QString());
        // No break follows the last paragraph: three paragraphs hold two line breaks, so pasting
        // them adds two blocks.
        if (p + 1 < paragraphs)
            text += u'\n';
    }
    return text;
}

} // namespace

class IncrementalTextLayoutTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every edit leaves the same lines, heights and scroll range as Qt's own layout would.
    void editsLayOutAsQtDoes_data()
    {
        QTest::addColumn<int>("wrap");
        QTest::addColumn<bool>("resizes");
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>(
            "maxWords"); // per paragraph; 1,500 makes paragraphs of several thousand characters
        const int wrap = QPlainTextEdit::WidgetWidth;
        QTest::newRow("wrapping") << wrap << false << 1u << 30;
        QTest::newRow("wrapping, other edits") << wrap << false << 7u << 30;
        QTest::newRow("wrapping, resized between edits") << wrap << true << 3u << 30;
        QTest::newRow("no wrapping") << int(QPlainTextEdit::NoWrap) << false << 5u << 30;
        QTest::newRow("long paragraphs") << wrap << false << 13u << 1500;
        QTest::newRow("long paragraphs, resized between edits") << wrap << true << 17u << 1500;
    }

    // Each step draws a position and a kind of edit, changes both editors, checks that the size
    // signal came if the line count changed, and then compares the full descriptions. Errors that
    // add up over several edits therefore show at the first step where the layouts part.
    void editsLayOutAsQtDoes()
    {
        QFETCH(int, wrap);
        QFETCH(bool, resizes);
        QFETCH(quint32, seed);
        QFETCH(int, maxWords);
        QRandomGenerator random(seed);
        Editors editors(QPlainTextEdit::LineWrapMode(wrap),
                        sampleText(random, maxWords > 100 ? 8 : 80, maxWords));
        // The starting text has to match before any edit is tried. Describing it also lays out
        // every paragraph, so the edits begin from a complete layout.
        QCOMPARE(describe(editors.ours), describe(editors.qt));

        QSignalSpy sized(editors.ours.document()->documentLayout(),
                         &QAbstractTextDocumentLayout::documentSizeChanged);
        for (int step = 0; step < 150; ++step) {
            const int linesBefore = editors.ours.document()->lineCount();
            // describe emits documentSizeChanged itself, so the spy still holds the signal from
            // the previous comparison; left there, it would pass for an announcement by the next
            // edit. For the same reason the spy is checked before describe runs again.
            sized.clear();
            // characterCount includes the final paragraph separator, so the last valid position is
            // one less. An empty document gives length 0, and the only position drawn is 0.
            const int length = editors.qt.document()->characterCount() - 1;
            const int at = random.bounded(length + 1);
            // Kinds 0 to 2 all type, so typing comes up in three of eight draws; 3 to 7 stand for
            // one action each.
            const int kind = random.bounded(8);
            QString what;
            bool edited = true;
            if (kind <= 2) { // typing
                // One to three characters, or none at all when the sampled paragraph came out
                // empty.
                const QString typed = sampleText(random, 1).left(random.bounded(1, 4));
                what = u"type at %1"_s.arg(at);
                editors.apply([&](QTextCursor& c) {
                    c.setPosition(at);
                    c.insertText(typed);
                });
            } else if (kind == 3) {
                what = u"line break at %1"_s.arg(at);
                editors.apply([&](QTextCursor& c) {
                    c.setPosition(at);
                    c.insertText(u"\n"_s);
                });
            } else if (kind == 4) { // delete, often across a line break
                // Cut off at the end of the text: with length 100, position 90 and a draw of 30,
                // the deletion runs from 90 to 100. At the very end it removes nothing.
                const int to = qMin(length, at + random.bounded(1, 60));
                what = u"delete %1..%2"_s.arg(at).arg(to);
                editors.apply([&](QTextCursor& c) {
                    c.setPosition(at);
                    c.setPosition(to, QTextCursor::KeepAnchor);
                    c.removeSelectedText();
                });
            } else if (kind == 5) { // an appended entry
                const QString entry = u"\n出席しました。 2024年03月05日 09時00分00秒"_s;
                what = u"append"_s;
                editors.apply([&](QTextCursor& c) {
                    c.movePosition(QTextCursor::End);
                    c.insertText(entry);
                });
            } else if (kind == 6) { // a paste of a few or of many lines
                const QString pasted =
                    sampleText(random, random.bounded(2) ? 3 : 70, maxWords > 100 ? 200 : 30);
                what = u"paste at %1"_s.arg(at);
                editors.apply([&](QTextCursor& c) {
                    c.setPosition(at);
                    c.insertText(pasted);
                });
            } else if (resizes) {
                const int width = random.bounded(160, 600);
                what = u"resize to %1"_s.arg(width);
                // A resize may change the line count as well, but the announcement check below is
                // meant for edits alone.
                edited = false;
                editors.resize(width);
            } else {
                // Kind 7 in a row without resizing: neither editor has changed, so there is
                // nothing to compare.
                continue;
            }
            // The scroll bar hears at once of every change of the line count that an edit makes.
            if (edited && editors.ours.document()->lineCount() != linesBefore && sized.isEmpty())
                QFAIL(qPrintable(u"line count changed unannounced at step %1 (%2)"_s.arg(step).arg(what)));
            const QString expected = describe(editors.qt);
            const QString actual = describe(editors.ours);
            if (actual != expected)
                QFAIL(qPrintable(u"after step %1 (%2)"_s.arg(step).arg(what)));
        }
    }

    // Text being composed with an input method is laid out with the paragraph, as Qt does.
    void inputMethodCompositionLaysOutAsQtDoes()
    {
        QRandomGenerator random(11);
        Editors editors(QPlainTextEdit::WidgetWidth, sampleText(random, 40));
        for (QPlainTextEdit* editor : {&editors.qt, &editors.ours}) {
            QTextCursor cursor(editor->document());
            cursor.setPosition(editor->document()->findBlockByNumber(20).position() + 3);
            editor->setTextCursor(cursor);
        }
        QString composing;
        for (const QString& piece :
             {u"きょうは"_s, u"とても"_s, u"ながいぶんしょうをにゅうりょくしています"_s}) {
            // An input method sends the whole composition each time, not just the new part, so the
            // second event carries the first two pieces together and replaces the first.
            composing += piece;
            for (QPlainTextEdit* editor : {&editors.qt, &editors.ours}) {
                QInputMethodEvent event(composing, {});
                QApplication::sendEvent(editor, &event);
            }
            // Text being composed belongs to the paragraph's layout and is not yet in the
            // document, so only the line description can show a difference here.
            QCOMPARE(describe(editors.ours), describe(editors.qt));
        }
        for (QPlainTextEdit* editor : {&editors.qt, &editors.ours}) {
            // A default-constructed event has an empty composition: sending it clears the composed
            // text and inserts the commit string into the document instead.
            QInputMethodEvent event;
            event.setCommitString(u"今日はとても長い文章を入力しています"_s);
            QApplication::sendEvent(editor, &event);
        }
        QCOMPARE(describe(editors.ours), describe(editors.qt));
        QCOMPARE(editors.ours.toPlainText(), editors.qt.toPlainText());
    }

    // A typed line that starts to wrap makes the document one line longer at once.
    void wrappingLineGrowsTheScrollRange()
    {
        Editors editors(QPlainTextEdit::WidgetWidth, u"一行目\n二行目"_s);
        const int before = editors.ours.document()->lineCount();
        QSignalSpy sized(editors.ours.document()->documentLayout(),
                         &QAbstractTextDocumentLayout::documentSizeChanged);
        editors.apply([](QTextCursor& c) {
            // The 80 characters contain no line break, so the document keeps its two paragraphs
            // and only wrapping can raise the line count.
            c.setPosition(1);
            c.insertText(QString(80, u'字'));
        });
        QVERIFY(editors.ours.document()->lineCount() > before);
        QVERIFY(!sized.isEmpty());
        // Compared without describe, which would announce the size once more and so hide a scroll
        // bar that had not followed the edit.
        QCOMPARE(editors.ours.verticalScrollBar()->maximum(), editors.qt.verticalScrollBar()->maximum());
    }
};

QTEST_MAIN(IncrementalTextLayoutTest)
#include "incrementaltextlayout_test.moc"
