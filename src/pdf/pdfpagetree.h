#pragma once

#include <QByteArrayView>

// What a small parse of a PDF's page tree found, before the PDF engine sees the file.
enum class PageTreeVerdict {
    Sound,   // the tree was walked to its pages: no node is its own ancestor, none is absurdly deep
    Unknown, // the tree could not be followed (objects in compressed streams, no catalogue ...):
             // the engine decides, as it always did
    Loop,    // a node lists one of its own ancestors (or itself) among its kids
    TooDeep, // the tree goes deeper than any real document's (kMaxPageTreeDepth)
};

// Deeper than this, a page tree is no document's: a writer adds a level per factor of a few dozen
// pages, so a hundred levels already hold more pages than exist.
inline constexpr int kMaxPageTreeDepth = 256;

// Walks the page tree of the PDF file `data` from the trailer's /Root through each node's /Kids,
// by the objects' own "N G obj" headers (so a damaged cross-reference table does not matter; the
// last definition of an object wins, as incremental updates want). Every node is read once, so a
// tree whose nodes share kids costs its nodes, not its pages. The PDF engine would follow a loop
// for as long as it is let, and a deep tree level by level; this answers in one pass over the
// file's bytes.
PageTreeVerdict checkPageTree(QByteArrayView data);
