#pragma once

#include "base/prefstore.h"

#include <algorithm>
#include <map>

// The store's texts as the database keeps them, in chunks by key and sequence number: batches are
// applied the way the database applies them, so that the chunk bookkeeping can be checked alone.
struct ChunkModel
{
    std::map<QString, std::map<qint64, QString>> texts;
    qsizetype largestChunk = 0; // the longest chunk any batch has written

    void apply(const StoreBatch& batch)
    {
        for (const StoreBatch::TextWrite& w : batch.texts) {
            auto& chunks = texts[w.key];
            if (w.rewrite)
                chunks.clear();
            for (qint64 seq : w.deleted)
                chunks.erase(seq);
            for (const StoredChunk& c : w.chunks) {
                largestChunk = std::max(largestChunk, c.body.size());
                chunks[c.seq] = c.body;
            }
        }
    }

    QString text(const QString& key) const
    {
        QString out;
        const auto it = texts.find(key);
        if (it != texts.end())
            for (const auto& [seq, body] : it->second)
                out += body;
        return out;
    }
};
