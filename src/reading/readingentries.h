#pragma once

#include <QString>

struct TextLoadOutcome;
class Dialogs;
class QPlainTextEdit;

// What the reading and notes windows share: the counter's log entries and the look of their editors.
namespace ReadingEntries {

QString loadEntry(qint64 costs);      // "読書の予定 N進めた。\n"
QString amountEntry(qint64 costs);    // "読書の作業量の確認 N\n"
QString rtfLoadEntry(qint64 costs);   // "rtf読書の予定 N進めた。\n"
QString notesPdfEntry(qint64 costs);  // "読書のPDF出力 N\n"
QString resultText(qint64 costs);     // "結果: N"
QString lineCountText(qint64 lines);  // "改行数: N"

// The alert after "読込": "読み込みました" when a file was loaded or the dialog cancelled, and what
// went wrong when the chosen file could not be read.
void tellLoadOutcome(Dialogs& dialogs, const TextLoadOutcome& outcome);

// The system font at `points`, and the grey drop shadow under the text areas.
void setEditorFont(QPlainTextEdit* editor, double points);
void addShadow(QPlainTextEdit* editor);

} // namespace ReadingEntries
