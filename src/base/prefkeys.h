#pragma once

#include <QStringView>
#include <array>

// Every stored key, with its type and the value a field reads while the key holds nothing.
// Code reaches stored values through these definitions, never by retyping a key.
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

namespace Keys {
inline constexpr TextKey ActivityLog{u"StringKeyST90", u""};
inline constexpr TextKey ReadingText{u"StringKeyST70", u""};
inline constexpr TextKey NotesText{u"StringKeyST7", u""};
inline constexpr TextKey Bookmark{u"SioriField", u"===しおり==="};

inline constexpr IntKey AppendOnLoad{u"IntKeyToggle0", 0};
inline constexpr IntKey Toggle1{u"IntKeyToggle1", 0};
inline constexpr IntKey Toggle2{u"IntKeyToggle2", 0};
inline constexpr IntKey Toggle3{u"IntKeyToggle3", 0};
inline constexpr IntKey Toggle4{u"IntKeyToggle4", 0};
inline constexpr IntKey Toggle5{u"IntKeyToggle5", 0};
inline constexpr IntKey Toggle6{u"IntKeyToggle6", 0};
inline constexpr IntKey Toggle7{u"IntKeyToggle7", 0};
inline constexpr IntKey Toggle8{u"IntKeyToggle8", 0};

// Where each kind of window last stood (QWidget::saveGeometry, base64). Kept apart from the
// diary's keys above: salvage and the diary's own code never read them.
inline constexpr TextKey PanelPlacement{u"WindowPlacement.panel", u""};
inline constexpr TextKey ReadingPlacement{u"WindowPlacement.reading", u""};
inline constexpr TextKey NotesPlacement{u"WindowPlacement.notes", u""};
inline constexpr TextKey BookmarkPlacement{u"WindowPlacement.bookmark", u""};
inline constexpr TextKey PdfPlacement{u"WindowPlacement.pdf", u""};
inline constexpr TextKey SettingsPlacement{u"WindowPlacement.settings", u""};
inline constexpr TextKey SummaryPlacement{u"WindowPlacement.summary", u""};

inline constexpr std::array<TextKey, 4> allText{ActivityLog, ReadingText, NotesText, Bookmark};
inline constexpr std::array<IntKey, 9> allInt{AppendOnLoad, Toggle1, Toggle2, Toggle3, Toggle4,
                                              Toggle5,      Toggle6, Toggle7, Toggle8};
} // namespace Keys
