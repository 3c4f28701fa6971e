#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>

// Every stored key, in one table: its name, its type, the value a field reads while the key holds
// nothing, and whose value it is. Code reaches stored values through the named keys below, never
// by retyping a name. Everything that goes over the keys (the fallbacks after a restore, salvage,
// the rescue file, the quit's question) reads this table, so adding a key is adding its row.

enum class KeyType { Text, Integer };

// The diary's values are what the user wrote and chose: they are salvaged from a damaged file,
// kept in a rescue file when the store cannot take them, asked about at quit, and they are what a
// diary carried to another computer takes along. This computer's values (where its windows stood,
// which fits its screens only) are none of that: losing one costs a window its place.
enum class KeyScope { Diary, ThisComputer };

// A typed handle to a text key and to an integer key.
struct TextKey
{
    QStringView name;
    QStringView fallback;
};

struct IntKey
{
    QStringView name;
    qint64 fallback;
};

// One row of the table.
struct StoredKey
{
    QStringView name;
    KeyType type;
    KeyScope scope;
    QStringView textFallback; // a text's
    qint64 intFallback = 0;   // an integer's

    constexpr TextKey text() const { return {name, textFallback}; }
    constexpr IntKey integer() const { return {name, intFallback}; }
};

namespace Keys {

namespace detail {
// QStringView's own comparison is not constexpr in Qt 6.4.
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
constexpr StoredKey text(QStringView name, KeyScope scope, QStringView fallback = u"")
{
    return {name, KeyType::Text, scope, fallback, 0};
}
constexpr StoredKey integer(QStringView name, KeyScope scope, qint64 fallback = 0)
{
    return {name, KeyType::Integer, scope, u"", fallback};
}
} // namespace detail

// The table. A key's name, type and fallback are stored data: they never change once released.
inline constexpr StoredKey all[] = {
    detail::text(u"StringKeyST90", KeyScope::Diary), // the activity log
    detail::text(u"StringKeyST70", KeyScope::Diary), // the reading window's text
    detail::text(u"StringKeyST7", KeyScope::Diary),  // the notes
    detail::text(u"SioriField", KeyScope::Diary, u"===しおり==="),
    detail::integer(u"IntKeyToggle0", KeyScope::Diary), // "追加読込（テキストファイル）"
    detail::integer(u"IntKeyToggle1", KeyScope::Diary), // the settings window's switches
    detail::integer(u"IntKeyToggle2", KeyScope::Diary),
    detail::integer(u"IntKeyToggle3", KeyScope::Diary),
    detail::integer(u"IntKeyToggle4", KeyScope::Diary),
    detail::integer(u"IntKeyToggle5", KeyScope::Diary),
    detail::integer(u"IntKeyToggle6", KeyScope::Diary),
    detail::integer(u"IntKeyToggle7", KeyScope::Diary),
    detail::integer(u"IntKeyToggle8", KeyScope::Diary),
    // Where each kind of window last stood (QWidget::saveGeometry, base64).
    detail::text(u"WindowPlacement.panel", KeyScope::ThisComputer),
    detail::text(u"WindowPlacement.reading", KeyScope::ThisComputer),
    detail::text(u"WindowPlacement.notes", KeyScope::ThisComputer),
    detail::text(u"WindowPlacement.bookmark", KeyScope::ThisComputer),
    detail::text(u"WindowPlacement.pdf", KeyScope::ThisComputer),
    detail::text(u"WindowPlacement.settings", KeyScope::ThisComputer),
    detail::text(u"WindowPlacement.summary", KeyScope::ThisComputer),
    // The synced folders that the data folder was found in and the user was told of, one a line.
    detail::text(u"SyncedFoldersWarned", KeyScope::ThisComputer),
};

// The row of `name`; nothing for a key this program does not know.
constexpr const StoredKey* find(QStringView name)
{
    for (const StoredKey& key : all) {
        if (detail::same(key.name, name))
            return &key;
    }
    return nullptr;
}

// A window's place at a device pixel ratio other than 1 (QT_SCALE_FACTOR=2, a high-density
// screen) is kept under its key with "@<ratio>x" added: "WindowPlacement.panel@2x". The ratios are
// the screens', so these are no rows of the table; each is of this computer's, as its key is.
inline QString placementAt(const TextKey& key, double ratio)
{
    if (ratio <= 0 || qFuzzyCompare(ratio, 1.0))
        return key.name.toString();
    return key.name.toString() + u'@' + QString::number(ratio, 'g', 3) + u'x';
}

// The row whose place at another ratio `name` is; nothing when it is none.
constexpr const StoredKey* placementRowOf(QStringView name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] != u'@')
            continue;
        const StoredKey* key = find(name.first(i));
        const bool isPlace = key && key->type == KeyType::Text && key->scope == KeyScope::ThisComputer;
        return isPlace && name.size() > i + 2 && name.back() == u'x' ? key : nullptr;
    }
    return nullptr;
}

// Whose value the key holds; nothing for a key this program does not know.
constexpr std::optional<KeyScope> scope(QStringView name)
{
    const StoredKey* key = find(name);
    if (!key)
        key = placementRowOf(name);
    return key ? std::optional<KeyScope>(key->scope) : std::nullopt;
}

constexpr bool isDiary(QStringView name)
{
    return scope(name) == KeyScope::Diary;
}

namespace detail {
// A named key must be a row of the table, of its type: anything else does not compile.
// By index rather than through find(): GCC's null-pointer sanitizer makes a comparison of a
// pointer into the table with null not a constant expression.
consteval std::size_t rowOf(QStringView name)
{
    std::size_t row = 0;
    while (row < std::size(all) && !same(all[row].name, name))
        ++row;
    return row;
}
consteval TextKey textKey(QStringView name)
{
    const std::size_t row = rowOf(name);
    if (row == std::size(all) || all[row].type != KeyType::Text)
        throw "not a text key of Keys::all";
    return all[row].text();
}
consteval IntKey intKey(QStringView name)
{
    const std::size_t row = rowOf(name);
    if (row == std::size(all) || all[row].type != KeyType::Integer)
        throw "not an integer key of Keys::all";
    return all[row].integer();
}

constexpr std::size_t count(KeyType type, KeyScope scope)
{
    std::size_t n = 0;
    for (const StoredKey& key : all)
        n += key.type == type && key.scope == scope ? 1 : 0;
    return n;
}
template <std::size_t N>
constexpr std::array<TextKey, N> texts(KeyScope scope)
{
    std::array<TextKey, N> out{};
    std::size_t i = 0;
    for (const StoredKey& key : all) {
        if (key.type == KeyType::Text && key.scope == scope)
            out[i++] = key.text();
    }
    return out;
}
template <std::size_t N>
constexpr std::array<IntKey, N> integers(KeyScope scope)
{
    std::array<IntKey, N> out{};
    std::size_t i = 0;
    for (const StoredKey& key : all) {
        if (key.type == KeyType::Integer && key.scope == scope)
            out[i++] = key.integer();
    }
    return out;
}
} // namespace detail

// The diary's keys of each type, in the table's order.
inline constexpr auto diaryTexts =
    detail::texts<detail::count(KeyType::Text, KeyScope::Diary)>(KeyScope::Diary);
inline constexpr auto diaryIntegers =
    detail::integers<detail::count(KeyType::Integer, KeyScope::Diary)>(KeyScope::Diary);

// The keys that code names.
inline constexpr TextKey ActivityLog = detail::textKey(u"StringKeyST90");
inline constexpr TextKey ReadingText = detail::textKey(u"StringKeyST70");
inline constexpr TextKey NotesText = detail::textKey(u"StringKeyST7");
inline constexpr TextKey Bookmark = detail::textKey(u"SioriField");

inline constexpr IntKey AppendOnLoad = detail::intKey(u"IntKeyToggle0");
inline constexpr IntKey Toggle1 = detail::intKey(u"IntKeyToggle1");
inline constexpr IntKey Toggle2 = detail::intKey(u"IntKeyToggle2");
inline constexpr IntKey Toggle3 = detail::intKey(u"IntKeyToggle3");
inline constexpr IntKey Toggle4 = detail::intKey(u"IntKeyToggle4");
inline constexpr IntKey Toggle5 = detail::intKey(u"IntKeyToggle5");
inline constexpr IntKey Toggle6 = detail::intKey(u"IntKeyToggle6");
inline constexpr IntKey Toggle7 = detail::intKey(u"IntKeyToggle7");
inline constexpr IntKey Toggle8 = detail::intKey(u"IntKeyToggle8");

inline constexpr TextKey PanelPlacement = detail::textKey(u"WindowPlacement.panel");
inline constexpr TextKey ReadingPlacement = detail::textKey(u"WindowPlacement.reading");
inline constexpr TextKey NotesPlacement = detail::textKey(u"WindowPlacement.notes");
inline constexpr TextKey BookmarkPlacement = detail::textKey(u"WindowPlacement.bookmark");
inline constexpr TextKey PdfPlacement = detail::textKey(u"WindowPlacement.pdf");
inline constexpr TextKey SettingsPlacement = detail::textKey(u"WindowPlacement.settings");
inline constexpr TextKey SummaryPlacement = detail::textKey(u"WindowPlacement.summary");

inline constexpr TextKey SyncedFoldersWarned = detail::textKey(u"SyncedFoldersWarned");

} // namespace Keys
