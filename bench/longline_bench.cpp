// Typing inside one very long paragraph (a pasted text of 30,000 characters without a line break,
// Japanese with emoji) in a bound editor, while the same text is also open in five editors the
// user cannot see (windows hidden or minimised). The peer is the same typing with no other editor
// open, measured in the same run, alternating: the hidden editors should add nothing, so the
// target is a ratio close to 1.
//
//   bench_longline [--runs N] [--keys N]
//
// A key is timed from its event until it is handled and the editor repainted. Runs offscreen
// unless QT_QPA_PLATFORM or DISPLAY says otherwise (bench/run.sh uses Xvfb).

#include "base/prefstore.h"
#include "resultline.h"
#include "ui/boundtextedit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

QString longParagraph()
{
    const QStringList phrases = {u"今日は図書館で本を三冊借りました。"_s,
                                 u"読書メモ：第3章まで"_s,
                                 u"𠮷野家で昼食"_s,
                                 u"ｶﾀｶﾅ"_s,
                                 u"会議 10:00–11:30"_s,
                                 u"全角　空白"_s,
                                 u"reading "_s};
    const QStringList emoji = {u"😀"_s, u"🐱🐦"_s, u"👍🏽"_s, u"🇯🇵"_s};
    QRandomGenerator random(7);
    QString text = u"一行目\n"_s;
    while (text.size() < 30000) {
        text += phrases[random.bounded(phrases.size())];
        if (random.bounded(10) == 0)
            text += emoji[random.bounded(emoji.size())];
    }
    return text + u"\n最後の行"_s;
}

// Median time per key, typed in the middle of the long paragraph.
double typeKeys(int hiddenEditors, int keys)
{
    PrefStore store;
    store.setText(Keys::ReadingText, longParagraph());
    std::vector<std::unique_ptr<BoundTextEdit>> hidden;
    for (int i = 0; i < hiddenEditors; ++i) {
        auto editor = std::make_unique<BoundTextEdit>(store, Keys::ReadingText);
        editor->resize(600, 700);
        editor->show();
        QTest::qWaitForWindowExposed(editor.get());
        editor->hide();
        hidden.push_back(std::move(editor));
    }
    BoundTextEdit shown(store, Keys::ReadingText);
    shown.resize(600, 700);
    shown.show();
    QTest::qWaitForWindowExposed(&shown);
    QTextCursor cursor = shown.textCursor();
    cursor.setPosition(15000);
    shown.setTextCursor(cursor);
    shown.ensureCursorVisible();
    QCoreApplication::processEvents();

    std::vector<double> perKey;
    for (int k = 0; k < keys; ++k) {
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(&shown, Qt::Key_A);
        shown.viewport()->repaint();
        perKey.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return ResultLine::spread(perKey).median;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 5;
    int keys = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keys") == 0)
            keys = std::max(1, std::atoi(argv[++i]));
    }
    std::vector<double> alone, withHidden;
    for (int run = 0; run < runs; ++run) {
        alone.push_back(typeKeys(0, keys));
        withHidden.push_back(typeKeys(5, keys));
        std::fprintf(stderr, "run %d: alone %.1f ms, with five hidden editors %.1f ms per key\n", run + 1,
                     alone.back(), withHidden.back());
    }
    ResultLine::print("Typing in a 30,000-character paragraph, five hidden editors of it open", "ms",
                      withHidden, "ratio <= 1.5", "the same with no other editor", alone);
    return 0;
}
