#include "ui/dropshadow.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

struct Window
{
    QWidget window;
    QPushButton* beside; // made first, so the shadow is stacked above it
    QPlainTextEdit* editor;
    DropShadow* shadow;

    Window()
    {
        window.resize(300, 240);
        window.setStyleSheet(QStringLiteral("background: white"));
        beside = new QPushButton(&window);
        beside->setGeometry(215, 60, 60, 30);
        editor = new QPlainTextEdit(&window);
        editor->setGeometry(20, 20, 190, 150);
        shadow = castEditorShadow(editor);
        window.show();
    }
};

int darkness(const QImage& image, int x, int y)
{
    return 255 - qGray(image.pixel(x, y));
}

} // namespace

class DropShadowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Grey, 10 to the right and 10 down, softly fading; nothing above or left of the editor.
    void castsGreyToTheRightAndDown()
    {
        Window w;
        w.beside->hide();
        const QImage image = w.window.grab().toImage();
        const int right = 210, bottom = 170;            // just past the editor's edges
        QVERIFY(darkness(image, right + 2, 100) > 40);  // under the right edge
        QVERIFY(darkness(image, 110, bottom + 2) > 40); // under the bottom edge
        QVERIFY(darkness(image, right + 2, 100) > darkness(image, right + 14, 100)); // fading out
        QCOMPARE(darkness(image, right + 28, 100), 0);                               // gone beyond the blur
        QCOMPARE(darkness(image, 110, 12), 0);                                       // none above
        QCOMPARE(darkness(image, 12, 100), 0);                                       // none to the left
    }

    void followsTheEditor()
    {
        Window w;
        QCOMPARE(w.shadow->geometry(), QRect(15, 15, 220, 180)); // editor + 10 offset, 15 of blur around

        w.editor->setGeometry(40, 30, 100, 80);
        QCOMPARE(w.shadow->geometry(), QRect(35, 25, 130, 110));

        w.editor->hide();
        QVERIFY(w.shadow->isHidden());
        w.editor->show();
        QVERIFY(!w.shadow->isHidden());

        QWidget other;
        w.editor->setParent(&other);
        QCOMPARE(w.shadow->parentWidget(), &other);
    }

    // Clicks and the mouse pass through the shadow to what lies under it.
    void isTransparentForTheMouse()
    {
        Window w;
        QVERIFY(w.shadow->geometry().intersects(w.beside->geometry()));
        QCOMPARE(w.window.childAt(225, 70), w.beside);
    }

    void goesWithTheEditor()
    {
        Window w;
        QPointer<DropShadow> shadow = w.shadow;
        delete w.editor;
        QTRY_VERIFY(shadow.isNull());
    }
};

QTEST_MAIN(DropShadowTest)
#include "dropshadow_test.moc"
