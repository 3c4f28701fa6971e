#pragma once

#include <QString>

struct TextKey;
struct TextLoadOutcome;
class Dialogs;
class QLabel;
class QPushButton;
class QWidget;
class BoundTextEdit;
class FontSizeControl;
class myApp;

// What the reading and notes windows share: the counter's log entries and the look of their editors.
namespace ReadingEntries {

QString loadEntry(qint64 costs);     // "読書の予定 N進めた。\n"
QString amountEntry(qint64 costs);   // "読書の作業量の確認 N\n"
QString rtfLoadEntry(qint64 costs);  // "rtf読書の予定 N進めた。\n"
QString notesPdfEntry(qint64 costs); // "読書のPDF出力 N\n"
QString resultText(qint64 costs);    // "結果: N"
QString lineCountText(qint64 lines); // "改行数: N"

// The alert after "読込": "読み込みました" when a file was loaded or the dialog cancelled, and what
// went wrong when the chosen file could not be read.
void tellLoadOutcome(Dialogs& dialogs, const TextLoadOutcome& outcome);

// The window's centred heading ("読書ビューア", "読書など").
QLabel* titleLabel(const QString& text, QWidget* parent);
// A button whose accessible name is its label.
QPushButton* labelledButton(const QString& label, QWidget* parent);
// The "結果: N" label, shown once the counter is, and kept current.
QLabel* costsLabel(myApp& state, QWidget* parent);
// The "改行数: N" label of the text under `key`, kept current from each edit.
QLabel* lineCountLabel(myApp& state, const TextKey& key, QWidget* parent);
// The "Font Size" control bound to the shared font size: moving it in any reading or notes window
// moves it in all of them.
FontSizeControl* fontSizeControl(myApp& state, QWidget* parent);
// The editor of a stored text, with its tooltip, the shared font size and the shadow.
BoundTextEdit* textEditor(myApp& state, const TextKey& key, const QString& name, const QString& tooltip,
                          QWidget* parent);

} // namespace ReadingEntries
