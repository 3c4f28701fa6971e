/*
 * Supplies the log entries, label texts and ready-wired widgets that the reading and notes windows
 * share. The strings for the log end in a newline, those for labels do not. The widgets that
 * follow shared values are filled once from the current value and then updated by signals of the
 * state or its store, so the windows need no refresh code. The receiving widget is the context of
 * those connections, which therefore end when it is deleted.
 */
#include "reading/readingentries.h"

#include "base/dialogs.h"
#include "base/myapp.h"
#include "ui/boundtextedit.h"
#include "ui/dropshadow.h"
#include "ui/fontsizecontrol.h"

#include <QLabel>

#include <QPushButton>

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
    // The alert reads "name: reason", with the hint on a second line when the loader gave one.
    if (outcome.kind == TextLoadOutcome::Failed)
        dialogs.alert(u"読み込めませんでした"_s,
                      outcome.fileName + u": "_s + outcome.reason +
                          (outcome.hint.isEmpty() ? QString() : u'\n' + outcome.hint));
    else
        dialogs.alert(u"読み込みました"_s);
}

QLabel* titleLabel(const QString& text, QWidget* parent)
{
    auto* title = new QLabel(text, parent);
    title->setAlignment(Qt::AlignCenter);
    return title;
}

QPushButton* labelledButton(const QString& label, QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setAccessibleName(label);
    return button;
}

QLabel* costsLabel(myApp& state, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Both signals run the same lambda, so text and visibility are set together whichever of them
    // changed. It holds the state by reference, which is enough because after the first call only
    // the state's own signals run it.
    auto show = [label, &state] {
        label->setVisible(state.showCosts());
        label->setText(resultText(state.costs()));
    };
    show();
    QObject::connect(&state, &myApp::costsChanged, label, show);
    QObject::connect(&state, &myApp::showCostsChanged, label, show);
    return label;
}

QLabel* lineCountLabel(myApp& state, const TextKey& key, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    // The key is captured by value because the lambda outlives this call, and with it perhaps the
    // caller's key.
    auto show = [label, &state, key] { label->setText(lineCountText(state.store().lineCount(key))); };
    show();
    // The signal reports edits under other keys too, so the name is compared first. The count is
    // asked from the store, not worked out from the edit.
    QObject::connect(&state.store(), &PrefStore::textEdited, label, [show, key](const QString& edited) {
        if (edited == key.name)
            show();
    });
    return label;
}

FontSizeControl* fontSizeControl(myApp& state, QWidget* parent)
{
    auto* control = new FontSizeControl(FontSizeControl::SizeText::Beside, parent);
    // The current size is shown before pointsChanged is connected, so setting up a new control
    // cannot write a size back to the state.
    control->showPoints(state.fontSize());
    QObject::connect(control, &FontSizeControl::pointsChanged, &state,
                     [&state](int points) { state.setFontSize(points); });
    QObject::connect(&state, &myApp::fontSizeChanged, control, &FontSizeControl::showPoints);
    return control;
}

BoundTextEdit* textEditor(myApp& state, const TextKey& key, const QString& name, const QString& tooltip,
                          QWidget* parent)
{
    auto* editor = new BoundTextEdit(state.store(), key, parent);
    editor->setToolTip(tooltip);
    editor->setAccessibleName(name);
    editor->setAccessibleDescription(tooltip);
    castEditorShadow(editor);
    setEditorFont(editor, state.fontSize());
    QObject::connect(&state, &myApp::fontSizeChanged, editor,
                     [editor](double points) { setEditorFont(editor, points); });
    return editor;
}

} // namespace ReadingEntries
