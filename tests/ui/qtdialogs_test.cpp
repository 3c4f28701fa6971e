// The Qt choosers open where the user's files are: the home folder at first, then the folder of
// the last choice; never the program's working folder. A chooser that names its folder opens
// there and is not remembered.
#include "ui/qtdialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// Answers the chooser that the next call opens, once it is up: notes the folder it opened in and
// chooses `path` (or cancels with an empty one).
void answerNextChooser(QString* openedIn, const QString& path)
{
    QTimer::singleShot(0, qApp, [openedIn, path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTest::qFail("no chooser open", __FILE__, __LINE__);
            return;
        }
        *openedIn = dialog->directory().absolutePath();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

} // namespace

class QtDialogsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choosersStartAtHomeThenTheLastFolder()
    {
        QTemporaryDir home;
        QTemporaryDir elsewhere;
        QTemporaryDir books;
        qputenv("HOME", QFile::encodeName(home.path()));
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        QFile text(books.filePath(u"本.txt"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.close();

        QtDialogs dialogs;
        QCOMPARE(dialogs.startFolder({}), QDir::homePath());
        QString openedIn;
        answerNextChooser(&openedIn, {});
        QCOMPARE(dialogs.chooseFile({u"テキストファイルを開く"_s, {u"テキスト (*.txt)"_s}}), std::nullopt);
        QCOMPARE(openedIn, QDir(home.path()).absolutePath());

        answerNextChooser(&openedIn, text.fileName());
        QCOMPARE(dialogs.chooseFile({u"テキストファイルを開く"_s, {u"テキスト (*.txt)"_s}}),
                 std::optional<QString>(text.fileName()));
        QCOMPARE(openedIn, QDir(home.path()).absolutePath());

        // The next chooser, of another kind too, opens where the last file was chosen.
        answerNextChooser(&openedIn, {});
        QCOMPARE(dialogs.chooseFolder({u"対象ディレクトリを選択してください"_s, {}}), std::nullopt);
        QCOMPARE(openedIn, QDir(books.path()).absolutePath());

        // A chooser that names its folder opens there and leaves the last folder as it was.
        FileChooserSpec backups{u"バックアップから復元"_s, {u"*.db"_s}};
        backups.folder = elsewhere.path();
        answerNextChooser(&openedIn, text.fileName());
        QVERIFY(dialogs.chooseFile(backups));
        QCOMPARE(openedIn, QDir(elsewhere.path()).absolutePath());
        QCOMPARE(dialogs.startFolder({}), books.path());
    }
};

QTEST_MAIN(QtDialogsTest)
#include "qtdialogs_test.moc"
