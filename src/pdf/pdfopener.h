#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QPdfDocument;

// How opening a PDF file for display ended.
struct PdfOpenResult
{
    enum Status {
        Opened,     // `document` is ready to show
        NotPdf,     // missing, unreadable, damaged or not a PDF at all
        NoPassword, // protected, and the user gave up asking
    } status = NotPdf;
    std::shared_ptr<QPdfDocument> document; // set only when Opened

    // The one line the viewer shows in place of a document; empty when Opened.
    QString note() const;
};

// Asks for the password of a protected file; nothing when the user gives up.
using PdfPasswordPrompt = std::function<std::optional<QString>(bool previousWasWrong)>;

// Loads `path` for display. A protected file asks `askPassword` until a password opens it or the
// user gives up; a file that needs none never asks.
PdfOpenResult openPdfFile(const QString& path, const PdfPasswordPrompt& askPassword);
