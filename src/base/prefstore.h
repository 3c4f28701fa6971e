#pragma once

#include "base/prefkeys.h"
#include "base/storedvalues.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

// The one in-memory copy of every stored value, shared by every window.
// Reads and writes touch memory only; StorePersistence takes the changes to disk in batches.
// Every field bound to a key is a view of the value here, kept current by the signals.
class PrefStore : public QObject
{
    Q_OBJECT

public:
    explicit PrefStore(QObject* parent = nullptr);

    // Replaces the in-memory values with what the database held. Writes nothing.
    void load(const StoredValues& values);
    void load(StoredValues&& values); // takes the texts read whole without copying them
    // The same for a store that windows already show (a restored backup): every bound field whose
    // value changes is told, a text as a whole-text replacement and an integer as a change, and
    // nothing is taken for an edit to write back.
    void replaceAll(StoredValues values);

    // Start-up with a long diary: the store first holds a preview (StoreDatabase::readPreview),
    // whose `partial` texts hold only their end, so that windows can be shown before the whole
    // texts are read; completeTexts() then brings those in. An edit of a partial text first calls
    // `completeNow`, which must call completeTexts(): nothing is ever written into a part.
    void loadPreview(StoredValues&& values, const QStringList& partial, std::function<void()> completeNow);
    // Each partial text becomes the whole text read since, told to its fields as its beginning
    // inserted before what they show; every other value stays as it is now. When a whole text
    // does not end with its part (the file was found damaged and replaced meanwhile), every value
    // is replaced as by replaceAll().
    void completeTexts(StoredValues&& values);
    bool isPartial(QStringView key) const;
    // Waits for the whole texts now (calls `completeNow`); nothing when no text is partial. Done
    // by every read of a whole text and every edit; an editor of a text's end that holds a part
    // of it calls it before it turns a change of its own into store positions.
    void completePartialTexts() const;

    // A bound field's read: the stored text, or the key's fallback when it holds none.
    QString text(const TextKey& key) const;
    // A direct read: the stored text, or nothing when the key holds no text.
    std::optional<QString> storedText(QStringView key) const;
    // The text as the store holds it now, without waiting: of a partial text, its end. Only for an
    // editor that shows a text's end and counts its positions from what the store holds (the
    // part reads below do the same).
    std::optional<QString> textAsHeld(QStringView key) const;
    // Reads of a part of a bound field's text, for an editor's every keystroke: neither gathers the
    // whole text (see TextValue).
    qsizetype textLength(const TextKey& key) const;
    QString textMid(const TextKey& key, qsizetype pos, qsizetype length) const;
    qint64 integer(const IntKey& key) const;
    std::optional<qint64> storedInteger(QStringView key) const;
    bool holdsValue(QStringView key) const;
    // Lines of the text a field bound to `key` shows: one more than its line breaks, kept up to
    // date from each edit so that a keystroke never rescans a large text.
    qint64 lineCount(const TextKey& key) const;
    // How many "\r\n" pairs that text holds, kept up to date the same way.
    qint64 crlfPairs(const TextKey& key) const;

    void setText(const TextKey& key, const QString& value, const void* origin = nullptr);
    void appendText(const TextKey& key, QStringView piece, const void* origin = nullptr);
    // Replaces `removed` characters at `pos` with `added`; pos and removed are clamped to the text.
    void editText(const TextKey& key, qsizetype pos, qsizetype removed, QStringView added,
                  const void* origin = nullptr);
    void setInteger(const IntKey& key, qint64 value);

    // Persistence side: the changes since the last batch, and a way to ask for everything again.
    bool hasUnsavedChanges() const { return m_dirty; }
    StoreBatch takeBatch();
    void markAllUnsaved();

    static constexpr qsizetype TargetChunk = 16 * 1024;
    static constexpr qsizetype MaxChunk = 32 * 1024;

Q_SIGNALS:
    // The text under `key` changed: `removed` characters at `pos` became `added` characters.
    // `origin` is whoever made the change (an editor ignores its own echo).
    void textEdited(const QString& key, qsizetype pos, qsizetype removed, qsizetype added,
                    const void* origin);
    // The same edit with the characters it removed, sent right after textEdited, for a listener
    // that keeps no copy of the text and must know what was there (the sync merge). Only made
    // while something listens: the removed characters are copied for it.
    void textReplaced(const QString& key, qsizetype pos, const QString& removedText, qsizetype added,
                      const void* origin);
    void integerChanged(const QString& key, qint64 value);
    // Something new awaits persistence.
    void unsavedChanges();

private:
    struct Chunk
    {
        qint64 seq;
        qsizetype length;
        bool unsaved;
    };
    // A long text edited away from its end keeps a gap of spare characters after the last edit:
    // typing there fills the gap instead of moving the rest of the text in memory each time (the
    // latter half of a 100 MB diary is 52 MB). The gap closes when the whole text is read.
    struct TextValue
    {
        mutable QString text; // the value, with gapLength spare characters at gapAt
        mutable qsizetype gapAt = 0;
        mutable qsizetype gapLength = 0;
        qint64 breaks = 0;
        qint64 crlfPairs = 0;
        std::vector<Chunk> chunks;
        std::vector<qint64> deleted;
        bool rewrite = false;
        bool unsaved = false;
    };
    struct IntValue
    {
        qint64 value = 0;
        bool unsaved = false;
    };
    using Value = std::variant<IntValue, TextValue>;

    static TextValue valueOf(JoinedText&& joined);
    // Completes the texts when `key` is partial; returns how many characters came in before it.
    qsizetype completeBeforeEditing(QStringView key);

    // What a field bound to `key` shows, whether the key holds a value or not.
    QString shownText(const QString& key) const;
    qint64 shownInteger(const QString& key) const;
    TextValue& textSlot(QStringView key);
    static qsizetype lengthOf(const TextValue& v) { return v.text.size() - v.gapLength; }
    static void closeGap(const TextValue& v);
    static QString midOf(const TextValue& v, qsizetype pos, qsizetype length);
    // Replaces `removed` characters at `pos` with `added`, through the gap where that helps.
    static void replaceIn(TextValue& v, qsizetype pos, qsizetype removed, QStringView added);
    void layOutChunks(TextValue& v);
    void updateChunks(TextValue& v, qsizetype pos, qsizetype removed, qsizetype added);
    void splitChunk(TextValue& v, size_t index);
    void touch();
    bool tellsReplaced() const;

    QHash<QString, Value> m_values;
    bool m_dirty = false;
    QStringList m_partial;
    std::function<void()> m_completeNow;
    QHash<QString, qsizetype> m_prepended; // by the last completion, per text
};
