#include "base/edithistory.h"

#include "base/crlfmap.h"

#include <algorithm>
#include <utility>

namespace {

bool hasParagraphBreak(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), isParagraphBreak);
}

} // namespace

void EditHistory::record(Edit edit, Kind kind)
{
    m_steps.resize(m_done);
    // Qt joins only single commands: no selection replaced, no line break in either.
    if (m_open && !m_steps.empty() && m_steps.back().kind == kind && kind != Kind::Other &&
        !hasParagraphBreak(edit.removed) && !hasParagraphBreak(edit.inserted)) {
        Edit& last = m_steps.back().edit;
        if (kind == Kind::Typed && edit.removed.isEmpty() && last.removed.isEmpty() &&
            last.position + last.inserted.size() == edit.position) {
            last.inserted += edit.inserted;
            return;
        }
        if (kind == Kind::KeyRemoval && edit.inserted.isEmpty() && last.inserted.isEmpty()) {
            if (edit.position == last.position) { // Delete
                last.removed += edit.removed;
                return;
            }
            if (edit.position + edit.removed.size() == last.position) { // Backspace
                last.position = edit.position;
                last.removed.prepend(edit.removed);
                return;
            }
        }
    }
    if (hasParagraphBreak(edit.removed) || hasParagraphBreak(edit.inserted))
        kind = Kind::Other;
    m_steps.push_back({std::move(edit), kind});
    m_done = m_steps.size();
    m_open = true;
}

void EditHistory::clear()
{
    m_steps.clear();
    m_done = 0;
    m_open = false;
}

std::optional<EditHistory::Edit> EditHistory::undo()
{
    m_open = false;
    if (!canUndo())
        return std::nullopt;
    return m_steps[--m_done].edit;
}

std::optional<EditHistory::Edit> EditHistory::redo()
{
    m_open = false;
    if (!canRedo())
        return std::nullopt;
    return m_steps[m_done++].edit;
}

void EditHistory::changedElsewhere(qsizetype position, qsizetype removed, qsizetype added)
{
    m_open = false;
    // Undo side, newest first. Each step is in the positions of the text after it; the change is
    // carried back past each step into the positions of the text before it.
    qsizetype p = position;
    for (std::size_t i = m_done; i-- > 0;) {
        Edit& step = m_steps[i].edit;
        const qsizetype stepEnd = step.position + step.inserted.size();
        if (p + removed <= step.position) {
            step.position += added - removed; // wholly before the step's text
        } else if (p >= stepEnd) {
            p += step.removed.size() - step.inserted.size(); // wholly after it
        } else {
            m_steps.erase(m_steps.begin(), m_steps.begin() + qsizetype(i) + 1);
            m_done -= i + 1;
            break;
        }
    }
    // Redo side, next first: each step is in the positions of the text before it.
    p = position;
    for (std::size_t i = m_done; i < m_steps.size(); ++i) {
        Edit& step = m_steps[i].edit;
        const qsizetype stepEnd = step.position + step.removed.size();
        if (p + removed <= step.position) {
            step.position += added - removed;
        } else if (p >= stepEnd) {
            p += step.inserted.size() - step.removed.size();
        } else {
            m_steps.resize(i);
            break;
        }
    }
}
