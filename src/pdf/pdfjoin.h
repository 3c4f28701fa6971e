#pragma once

#include <QByteArray>

#include <memory>

class QIODevice;

// Joins PDF files that QPdfWriter wrote, each a run of pages of one document, into one file with
// their pages in order. QPdfWriter draws on one thread, and drawing into it (its page streams and
// their compression) is most of an export's time: a long document is drawn as many short PDFs on
// several threads, each handed on here as soon as those before it were, so that only the few being
// drawn are held in memory. No library on this system joins PDFs without parsing every object
// again; QPdfWriter's files have one shape, which this relies on and checks: a plain
// cross-reference table, the information dictionary as object 1, the catalog as 2 and the page
// tree as 3. Every part keeps its own objects (its fonts, with their text names, among them),
// numbered after those before it; its page tree hangs from the document's, object 3, written
// last. Streams are copied as they are.
namespace PdfJoin {

enum class Result {
    Joined,
    Unexpected, // the part is not of the expected shape: nothing of it was written
    WriteFailed,
};

class Joiner
{
public:
    explicit Joiner(QIODevice& out);
    ~Joiner();
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;

    // Writes the next part's objects.
    Result add(const QByteArray& part);
    // Writes the document's page tree and cross-reference table; at least one part was added.
    Result finish();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace PdfJoin
