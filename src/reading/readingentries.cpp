#include "readingentries.h"

#include "dialogs.h"
#include "myapp.h"

#include <QGraphicsDropShadowEffect>
#include <QPlainTextEdit>

using namespace Qt::Literals::StringLiterals;

namespace ReadingEntries {

QString loadEntry(qint64 costs)
{
    return u"読書の予定 "_s + QString::number(costs) + u"進めた。\n"_s;
}

QString amountEntry(qint64 costs)
{
    return u"読書の作業量の確認 "_s + QString::number(costs) + u'\n';
}

QString rtfLoadEntry(qint64 costs)
{
    return u"rtf読書の予定 "_s + QString::number(costs) + u"進めた。\n"_s;
}

QString notesPdfEntry(qint64 costs)
{
    return u"読書のPDF出力 "_s + QString::number(costs) + u'\n';
}

QString resultText(qint64 costs)
{
    return u"結果: "_s + QString::number(costs);
}

QString lineCountText(qint64 lines)
{
    return u"改行数: "_s + QString::number(lines);
}

void tellLoadOutcome(Dialogs& dialogs, const TextLoadOutcome& outcome)
{
    if (outcome.kind == TextLoadOutcome::Failed)
        dialogs.alert(u"読み込めませんでした"_s, outcome.fileName + u": "_s + outcome.reason);
    else
        dialogs.alert(u"読み込みました"_s);
}

void setEditorFont(QPlainTextEdit* editor, double points)
{
    QFont font = editor->font();
    font.setPointSizeF(points);
    editor->setFont(font);
}

void addShadow(QPlainTextEdit* editor)
{
    auto* shadow = new QGraphicsDropShadowEffect(editor);
    shadow->setColor(Qt::gray);
    shadow->setBlurRadius(10);
    shadow->setOffset(10, 10);
    editor->setGraphicsEffect(shadow);
}

} // namespace ReadingEntries
