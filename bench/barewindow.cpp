// bench_barewindow: the floor of a start-up, for bench/startup.sh. A bare Qt window holding the
// widgets of Ostrelin's panel, with their texts and at its size: a label, a plain-text editor and
// eleven push buttons in a column, in a QMainWindow titled "Qt floor". No store, no settings, no
// menus and nothing read: what any Qt program with these widgets pays to show its first frame.
// SIGTERM ends it (the default action).

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(u"Qt floor"_s);
    auto* panel = new QWidget(&window);
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(new QLabel(u"改行数: 1"_s, panel));
    layout->addWidget(new QPlainTextEdit(panel), 1);
    for (const QString& label :
         {u"出席🐱🐦"_s, u"退席🐱🐦"_s, u"着席🐱🐦"_s, u"離席🐱🐦"_s, u"読書🐱🐦"_s, u"読書など🐱🐦"_s, u"辞書コーナー"_s,
          u"しおり"_s, u"PDF読書"_s, u"PDF出力"_s, u"ディレクトリチェック起動"_s})
        layout->addWidget(new QPushButton(label, panel), 0, Qt::AlignHCenter);
    window.setCentralWidget(panel);
    window.resize(560, 980);
    window.show();
    return app.exec();
}
