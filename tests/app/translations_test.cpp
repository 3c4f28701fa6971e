/*
 * Installs Qt's Japanese translations once, in initTestCase(), and then reads the texts of real Qt
 * widgets to see that they took effect. The translations stay on the application object, so the
 * later tests depend on that first step having succeeded.
 */
#include "app/translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

// Qt's own texts (file choosers, context menus, standard buttons) speak the user's language.
class TranslationsTest : public QObject
{
    Q_OBJECT

    // The menu's items as the user reads them: without the shortcut after the tab, no separators.
    static QStringList itemsOf(QMenu& menu)
    {
        // An item such as "元に戻す(&U)", a tab and "Ctrl+Z" gives "元に戻す(&U)"; the mnemonic mark stays
        // in.
        QStringList items;
        for (QAction* a : menu.actions()) {
            if (!a->isSeparator())
                items << a->text().section(u'\t', 0, 0);
        }
        return items;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The C locale has nothing to install and must report false, so a true result means a
        // translation was really loaded.
        QVERIFY(!installQtTranslations(*qApp, QLocale(QLocale::C)));
        QVERIFY(installQtTranslations(*qApp, QLocale(QLocale::Japanese, QLocale::Japan)));
    }

    void editorsContextMenus()
    {
        QLineEdit field;
        field.setText(u"しおり"_s);
        // The caller owns the menu Qt creates here, hence the unique_ptr.
        std::unique_ptr<QMenu> fieldMenu(field.createStandardContextMenu());
        QCOMPARE(itemsOf(*fieldMenu),
                 (QStringList{u"元に戻す(&U)"_s, u"やり直す(&R)"_s, u"切り取り(&T)"_s, u"コピー(&C)"_s,
                              u"貼り付け(&P)"_s, u"削除"_s, u"すべてを選択"_s}));
        QPlainTextEdit editor(u"読書"_s);
        std::unique_ptr<QMenu> editorMenu(editor.createStandardContextMenu());
        QVERIFY2(itemsOf(*editorMenu).contains(u"すべてを選択"_s),
                 qPrintable(itemsOf(*editorMenu).join(u',')));
        QVERIFY(itemsOf(*editorMenu).contains(u"元に戻す(&U)"_s));
    }

    void fileChooser()
    {
        QFileDialog chooser(nullptr, u"テキストファイルを開く"_s);
        // The labels below are child widgets of Qt's own dialog, found by their object names; a
        // native chooser would not have them.
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setFileMode(QFileDialog::ExistingFile);
        QCOMPARE(chooser.findChild<QLabel*>(u"lookInLabel"_s)->text(), u"アドレス:"_s);
        QCOMPARE(chooser.findChild<QLabel*>(u"fileNameLabel"_s)->text(), u"ファイル名(&N):"_s);
        QCOMPARE(chooser.findChild<QLabel*>(u"fileTypeLabel"_s)->text(), u"ファイルの種類:"_s);
        auto* buttons = chooser.findChild<QDialogButtonBox*>(u"buttonBox"_s);
        QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), u"開く(&O)"_s);
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), u"キャンセル"_s);
    }
};

QTEST_MAIN(TranslationsTest)
#include "translations_test.moc"
