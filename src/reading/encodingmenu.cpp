/*
 * Builds the encoding menu and keeps its greyed line current by listening to the application
 * state's change signal.
 */
#include "reading/encodingmenu.h"

#include "base/myapp.h"

#include <QMenu>
#include <QMenuBar>

using namespace Qt::Literals::StringLiterals;

QString lastEncodingText(const QString& encoding)
{
    return u"前回の文字コード: "_s + (encoding.isEmpty() ? u"なし"_s : encoding);
}

QMenu* addEncodingMenu(QMenuBar& bar, myApp& state, std::function<void()> loadNamingEncoding)
{
    auto* menu = new QMenu(u"文字コード"_s, &bar);
    const QList<QAction*> menus = bar.actions();
    // A null action makes insertMenu() append, which covers an empty bar.
    bar.insertMenu(menus.isEmpty() ? nullptr : menus.constLast(), menu);

    QAction* load = menu->addAction(u"文字コードを指定して読み込む…"_s);
    QObject::connect(
        load, &QAction::triggered, menu, [load = std::move(loadNamingEncoding)] { load(); },
        Qt::QueuedConnection);

    QAction* last = menu->addAction(lastEncodingText(state.lastTextEncoding()));
    last->setEnabled(false);
    // With the action as context, the connection ends when it is destroyed, so the captured
    // pointer cannot dangle.
    QObject::connect(&state, &myApp::lastTextEncodingChanged, last,
                     [last](const QString& encoding) { last->setText(lastEncodingText(encoding)); });
    return menu;
}
