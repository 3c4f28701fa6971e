/*
 * Draws a PictureLabelButton and a plain QPushButton with the same text and compares their pixels,
 * so the running style is the reference and no stored image is needed. Both tests take their
 * images with look() and hand them to differingPixels(), accepting two stray pixels at most. The
 * two buttons need the same size, font and state before they are grabbed, or the count says
 * nothing about the label.
 */
#include "ui/picturelabelbutton.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Pixels that differ by more than anti-aliasing noise.
int differingPixels(const QImage& a, const QImage& b)
{
    // Different sizes count as wholly different, which also keeps b.pixel() within its bounds
    // below.
    if (a.size() != b.size())
        return a.width() * a.height();
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Adds 0 or 1 per pixel; one channel is enough: 100 against 124 passes, 100 against
            // 125 counts.
            count += qAbs(qRed(p) - qRed(q)) > 24 || qAbs(qGreen(p) - qGreen(q)) > 24 ||
                     qAbs(qBlue(p) - qBlue(q)) > 24;
        }
    }
    return count;
}

QImage look(QPushButton& button)
{
    // Each grab() renders the widget again, so calling this twice gives two separate paints.
    return button.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class PictureLabelButtonTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The picture of the label looks as the style's own label does, in every state.
    void looksLikeAPlainButton_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("state");
        QTest::newRow("emoji label") << u"出席🐱🐦"_s << u"normal"_s;
        QTest::newRow("pressed") << u"離席🐱🐦"_s << u"pressed"_s;
        QTest::newRow("disabled") << u"読書など🐱🐦"_s << u"disabled"_s;
        QTest::newRow("long label") << u"ディレクトリチェック起動"_s << u"normal"_s;
        QTest::newRow("mnemonic") << u"&PDF出力"_s << u"normal"_s;
    }

    void looksLikeAPlainButton()
    {
        QFETCH(QString, text);
        QFETCH(QString, state);
        QWidget window;
        QPushButton plain(text, &window);
        PictureLabelButton pictured(text, &window);
        // The cast gives both entries one type, which the braced list needs.
        for (QPushButton* button : {&plain, static_cast<QPushButton*>(&pictured)}) {
            button->resize(button->sizeHint());
            button->setDown(state == u"pressed"_s);
            button->setEnabled(state != u"disabled"_s);
        }
        window.show();
        // The first paint draws straight, the later ones from the picture: both look the same.
        for (const char* paint : {"first", "from the picture"}) {
            const int differing = differingPixels(look(pictured), look(plain));
            QVERIFY2(differing <= 2, qPrintable(QString::number(differing) + u" in the paint "_s +
                                                QString::fromLatin1(paint)));
        }
    }

    // A new text, font or size gives a new picture.
    void followsChanges()
    {
        QWidget window;
        QPushButton plain(u"着席🐱🐦"_s, &window);
        PictureLabelButton pictured(u"着席🐱🐦"_s, &window);
        window.show();
        // Grabbed before the changes, so that a picture of the old label could already exist.
        const QImage before = look(pictured);
        for (QPushButton* button : {&plain, static_cast<QPushButton*>(&pictured)}) {
            button->setText(u"退席🐱🐦"_s);
            QFont font = button->font();
            font.setPointSize(font.pointSize() + 4);
            button->setFont(font);
            button->resize(button->sizeHint());
        }
        QVERIFY(differingPixels(look(pictured), before) > 0);
        // Matching the equally changed plain button is what rules out an outdated picture.
        QVERIFY(differingPixels(look(pictured), look(plain)) <= 2);
    }
};

QTEST_MAIN(PictureLabelButtonTest)
#include "picturelabelbutton_test.moc"
