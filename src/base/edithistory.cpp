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
    const bool breaks = hasParagraphBreak(edit.removed) || hasParagraphBreak(edit.inserted);
    if (m_open && !m_steps.empty() && !breaks) {
        Step& last = m_steps.back();
        Edit& before = last.edit;
        // Typing goes on the text the last step put in, unless that ended a line: a selection
        // typed over or a paste is one step with what is typed right after it.
        if (kind == Kind::Typed && edit.removed.isEmpty() && !before.inserted.isEmpty() &&
            !isParagraphBreak(before.inserted.back()) &&
            before.position + before.inserted.size() == edit.position) {
            before.inserted += edit.inserted;
            return;
        }
        if (kind == Kind::KeyRemoval && last.kind == Kind::KeyRemoval && edit.inserted.isEmpty() &&
            before.inserted.isEmpty()) {
            if (edit.position == before.position) { // Delete
                before.removed += edit.removed;
                return;
            }
            if (edit.position + edit.removed.size() == before.position) { // Backspace
                before.position = edit.position;
                before.removed.prepend(edit.removed);
                return;
            }
        }
    }
    m_steps.push_back({std::move(edit), breaks ? Kind::Other : kind});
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
        // Wholly after the step's text (an entry appended after what was just typed stays after
        // it), or wholly before it.
        if (p >= stepEnd) {
            p += step.removed.size() - step.inserted.size();
        } else if (p + removed <= step.position) {
            step.position += added - removed;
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
        if (p >= stepEnd) {
            p += step.inserted.size() - step.removed.size();
        } else if (p + removed <= step.position) {
            step.position += added - removed;
        } else {
            m_steps.resize(i);
            break;
        }
    }
}
