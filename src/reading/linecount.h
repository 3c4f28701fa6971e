#pragma once

#include <QStringView>

// The line count of one text kept up to date from its edits, so an editor does not rescan a large
// text on every keystroke: an edit costs time in proportion to the removed and added pieces only.
class LineCount
{
public:
    LineCount() = default;
    explicit LineCount(QStringView text) { reset(text); }

    // Recounts from scratch, e.g. after a whole text was loaded.
    void reset(QStringView text);

    // Accounts for replacing `removed` by `added` somewhere in the text.
    void applyEdit(QStringView removed, QStringView added);

    // Lines of the current text, at least 1.
    qint64 lines() const { return m_breaks + 1; }
    qint64 breaks() const { return m_breaks; }

private:
    qint64 m_breaks = 0;
};
