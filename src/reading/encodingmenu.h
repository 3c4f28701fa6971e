#pragma once

#include <QString>

#include <functional>

class QMenu;
class QMenuBar;
class myApp;

// The reading and notes windows' own menu, "文字コード", put before the bar's last menu (ヘルプ):
// "文字コードを指定して読み込む…", which runs the window's "読込" with the encoding list, and under
// it, greyed, the encoding that the last text load read its file in. The command runs queued, as
// every command of the bar does, once the click or shortcut that triggered it has returned.
QMenu* addEncodingMenu(QMenuBar& bar, myApp& state, std::function<void()> loadNamingEncoding);

// The greyed line: "前回の文字コード: " and the encoding, or "前回の文字コード: なし" before any load.
QString lastEncodingText(const QString& encoding);
