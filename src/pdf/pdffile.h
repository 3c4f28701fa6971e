#pragma once

#include "pdf/exportresult.h"

#include <QString>

#include <functional>
#include <memory>

class QIODevice;
class QPaintDevice;
class QPainter;
class QPdfWriter;
class ToUnicodeRemap;

// The pages of one PDF file being written, as its drawing step sees them: one device unit is one
// point and the page has no margins of its own (PdfPageSetup's geometry; layouts leave the margins).
class PdfPages
{
public:
    virtual ~PdfPages() = default;
    // The writer, for layouts that measure text on the device they will be drawn on.
    virtual QPaintDevice* device() = 0;
    // The painter on the current page; begun on first use.
    virtual QPainter& painter() = 0;
    // Every row drawn is told here too, so that the text layer gives back its characters.
    virtual ToUnicodeRemap& remap() = 0;
    virtual void newPage() = 0;
    // The file below failed: drawing further pages is wasted.
    virtual bool failed() const = 0;
};

// Draws the pages of a file; returns false when it was cancelled.
using DrawPdfPages = std::function<bool(PdfPages& pages)>;
// Test seam: puts a device of the test's making between the PDF writer and the file.
using PdfOutputWrapper = std::function<std::unique_ptr<QIODevice>(QIODevice* file)>;

// One part of a file drawn in parts (writePdfFileFromParts): a whole PDF of its own, in memory,
// its fonts' text names fixed as in any file. Usable on any thread.
class PdfPart
{
public:
    explicit PdfPart(const QString& title);
    ~PdfPart();
    PdfPart(const PdfPart&) = delete;
    PdfPart& operator=(const PdfPart&) = delete;

    PdfPages& pages();
    // Ends the document and gives its bytes.
    QByteArray finish();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Draws the parts of a file and hands each, in order, to `take` (which returns false when the
// drawing should stop); returns false when it stopped or was cancelled.
using DrawPdfParts = std::function<bool(const std::function<bool(const QByteArray& part)>& take)>;

// As writePdfFile, for pages drawn as several PDFs (each by a QPdfWriter of its own, on threads of
// their own) and joined into the file in order as they come (PdfJoin). Should the first part not
// be of the shape the joining expects, the file is drawn whole with `drawWhole` instead.
ExportResult writePdfFileFromParts(const QString& destination, const QString& title,
                                   const DrawPdfParts& drawParts, const DrawPdfPages& drawWhole,
                                   const PdfOutputWrapper& wrapOutput = {});

// The one way a PDF file is written, by the export and by the manual's typesetting: the folder is
// created when missing, the pages go through QSaveFile (an existing file of that name is replaced
// only by a complete new one; a failed or cancelled write leaves it untouched with no temporary
// file behind), and the fonts' text names are fixed before they reach the file (PdfTailDevice).
// `title` goes into the document's information.
ExportResult writePdfFile(const QString& destination, const QString& title, const DrawPdfPages& draw,
                          const PdfOutputWrapper& wrapOutput = {});
