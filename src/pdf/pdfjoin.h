#pragma once

#include <QByteArray>

#include <vector>

class QIODevice;

// Joins PDF files that QPdfWriter wrote, each a run of pages of one document, into one file with
// their pages in order. QPdfWriter draws on one thread, and drawing into it (its page streams and
// their compression) is most of an export's time: a long document is written as several parts at
// once and joined here. No library on this system joins PDFs without parsing every object again;
// QPdfWriter's files have one shape, which this relies on and checks: a plain cross-reference
// table, the information dictionary as object 1, the catalog as 2 and the page tree as 3. Every
// part keeps its own objects (its fonts with their text names among them), numbered after those of
// the parts before it; the first part's page tree becomes the root, and the other parts' trees
// hang from it in order. Streams are copied as they are.
namespace PdfJoin {

enum class Result {
    Joined,
    Unexpected, // a part is not of the expected shape: nothing was written
    WriteFailed,
};

// Writes the joined file to `out`.
Result join(const std::vector<QByteArray>& parts, QIODevice& out);

} // namespace PdfJoin
