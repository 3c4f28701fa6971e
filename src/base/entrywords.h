#pragma once

#include <QStringView>

#include <cstddef>
#include <iterator>

// The words of the activity log's entries, in one table: each entry button's label, the message
// it writes before the timestamp, what the entry means, which clock reading it carries and which
// window it opens. The panel writes from it, the work-time summary reads the log back by it, and
// the start-up's glyph warm-up and the soak take their words from it.
//
// The messages are the log's data, not interface text: a log keeps them for years and the summary
// parses them, so a translation or a new wording of the interface leaves them as they are (a
// changed message would leave every earlier entry of its kind unread). The labels are interface
// text; they are here because the panel's button and its entry are one thing.

// What the summary reads an entry as.
enum class EntryKind {
    Arrival,   // a session begins (or goes on, back from being away)
    Departure, // the session ends
    Seated,    // back from being away
    Away,      // away until the next 着席, 出席 or 退席
    Reading,   // counted among the day's readings
};

// Which clock reading the entry's timestamp is.
enum class EntryClock {
    Refreshed,   // the panel's clock is set to the present first
    LastReading, // the reading the clock holds: its last refresh, or the panel's creation
};

struct EntryWord
{
    QStringView label;   // the button's
    QStringView message; // the stem, EntryWords::Ending, perhaps a blank
    EntryKind kind;
    EntryClock clock;
    // The scene the button opens once the entry is written ("1" the reading window, "2" the notes,
    // "4" the PDF window); empty: none.
    QStringView window;
};

namespace EntryWords {

// Every message ends with it: the summary looks for it alone, then for the stem before it.
inline constexpr QStringView Ending = u"しました。";

// In the order of the panel's button column; the panel puts its own buttons ("辞書コーナー",
// "しおり") before the one that opens the PDF window.
inline constexpr EntryWord all[] = {
    {u"出席🐱🐦", u"出席しました。 ", EntryKind::Arrival, EntryClock::Refreshed, u""},
    {u"退席🐱🐦", u"退席しました。 ", EntryKind::Departure, EntryClock::Refreshed, u""},
    {u"着席🐱🐦", u"着席しました。", EntryKind::Seated, EntryClock::Refreshed, u""},
    {u"離席🐱🐦", u"離席しました。", EntryKind::Away, EntryClock::LastReading, u""},
    {u"読書🐱🐦", u"読書を予定しました。", EntryKind::Reading, EntryClock::Refreshed, u"1"},
    {u"読書など🐱🐦", u"読書などを予定しました。", EntryKind::Reading, EntryClock::Refreshed, u"2"},
    {u"PDF読書", u"PDF読書を予定しました。", EntryKind::Reading, EntryClock::Refreshed, u"4"},
};

inline constexpr std::size_t count = std::size(all);

namespace detail {
// QStringView's own comparisons are not constexpr in Qt 6.4.
constexpr bool same(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}
} // namespace detail

// The message without the blank after it and without Ending: the word that tells the entry's
// kind ("出席", "PDF読書を予定"). Empty for a message that does not end with Ending.
constexpr QStringView stem(QStringView message)
{
    while (!message.isEmpty() && message.back() == u' ')
        message.chop(1);
    if (message.size() <= Ending.size() || !detail::same(message.last(Ending.size()), Ending))
        return {};
    return message.chopped(Ending.size());
}

// The entry that opens the window `window`; nothing when none does.
constexpr const EntryWord* opening(QStringView window)
{
    for (const EntryWord& word : all) {
        if (!window.isEmpty() && detail::same(word.window, window))
            return &word;
    }
    return nullptr;
}

namespace detail {
constexpr bool stemsAreDistinct()
{
    for (std::size_t i = 0; i < count; ++i) {
        if (stem(all[i].message).isEmpty())
            return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (same(stem(all[i].message), stem(all[j].message)))
                return false;
        }
    }
    return true;
}
} // namespace detail
static_assert(detail::stemsAreDistinct(),
              "every message is a stem of its own, then EntryWords::Ending, then at most blanks");

} // namespace EntryWords
