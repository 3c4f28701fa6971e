#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QPdfDocument;

// How opening a PDF file for display ended, or that it is still being checked.
struct PdfOpenResult
{
    enum Status {
        Opened,       // `document` is ready to show
        NotPdf,       // missing, unreadable, damaged or not a PDF at all
        NoPassword,   // protected, and the user gave up asking
        Checking,     // being tried in the checker process; no document yet
        TooSlow,      // the checker ran out of time on it
        Damaged,      // a PDF without a page that can be drawn
        Crashed,      // it crashed the checker
        NoChecker,    // the checker could not be started, so the file is not loaded
        PageTreeLoop, // a page-tree node lists one of its own ancestors
        PageTreeDeep, // the page tree is deeper than any document's
    } status = NotPdf;
    std::shared_ptr<QPdfDocument> document; // set only when Opened

    // The one line the viewer shows in place of a document; empty when Opened.
    QString note() const;
};

// Asks for the password of a protected file; nothing when the user gives up.
using PdfPasswordPrompt = std::function<std::optional<QString>(bool previousWasWrong)>;

// Loads `path` for display, in this process and without a time limit: only for a file that the
// checker (pdf/pdfcheck.h) has tried. A protected file asks `askPassword` until a password opens
// it or the user gives up; a file that needs none never asks.
PdfOpenResult openPdfFile(const QString& path, const PdfPasswordPrompt& askPassword);
