#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <utility>
#include <vector>

// What the database holds, and what one write to it changes.
// Texts are kept as ordered chunks so that an edit rewrites one small row, not the whole diary.
struct StoredChunk
{
    qint64 seq = 0; // orders the chunks of one text; sparse, so a chunk can be split in place
    QString body;
};

// A text read whole, with the chunks it was read from as (seq, length) in order: how the store is
// read at start-up, so that a long diary is never held twice (as chunks and joined) on the way in.
struct JoinedText
{
    QString text;
    std::vector<std::pair<qint64, qsizetype>> chunks;
    // Counted chunk by chunk as they were read, while each was at hand in the cache.
    qint64 breaks = 0;    // countBreaks(text)
    qint64 crlfPairs = 0; // countCrlfPairs(text)
};

struct StoredValues
{
    QHash<QString, qint64> integers;
    QHash<QString, QList<StoredChunk>> texts; // chunks in seq order
    QHash<QString, JoinedText> joinedTexts;   // or, when read joined, the texts whole
};

struct StoreBatch
{
    struct TextWrite
    {
        QString key;
        bool rewrite = false;      // drop every stored chunk of the key first
        QList<qint64> deleted;     // chunks that no longer exist
        QList<StoredChunk> chunks; // chunks to insert or replace
    };
    QHash<QString, qint64> integers;
    QList<TextWrite> texts;

    bool isEmpty() const { return integers.isEmpty() && texts.isEmpty(); }
};
