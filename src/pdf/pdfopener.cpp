/*
 * Loads a PDF into a document the caller comes to share, asking for passwords for as long as the
 * load fails for want of the right one, and words each outcome as a line for the user.
 */
#include "pdf/pdfopener.h"

#include <QFileInfo>
#include <QPdfDocument>

using namespace Qt::Literals::StringLiterals;

QString PdfOpenResult::note() const
{
    switch (status) {
    case Opened:
        return {};
    case NoPassword:
        return u"パスワードがないため、このPDFは表示できません"_s;
    case Checking:
        return u"PDFを確認しています…"_s;
    case TooSlow:
        return u"このPDFは表示できません（時間がかかりすぎます）"_s;
    case Damaged:
        return u"このPDFは表示できません（壊れています）"_s;
    case PageTreeLoop:
        return u"ページの構成が壊れています（循環しています）"_s;
    case PageTreeDeep:
        return u"ページの構成が壊れています（階層が深すぎます）"_s;
    case Crashed:
        return u"このPDFは表示できません（読み込み中に異常終了しました）"_s;
    case NoChecker:
        return u"このPDFは表示できません（確認用のプログラムを起動できません）"_s;
    case NotPdf:
        // Leaves the switch for the general line below, which a value outside the enum would also
        // reach.
        break;
    }
    return u"このファイルはPDFとして表示できません"_s;
}

PdfOpenResult openPdfFile(const QString& path, const PdfPasswordPrompt& askPassword)
{
    // A FIFO would block the load until some writer comes: only regular files are opened.
    if (!QFileInfo(path).isFile())
        return {PdfOpenResult::NotPdf, nullptr};
    auto document = std::make_shared<QPdfDocument>();
    // False for the first prompt, true for later ones: a second prompt means the password just
    // given failed.
    bool asked = false;
    // Loading a local file is synchronous; pages are only parsed when they are drawn.
    for (QPdfDocument::Error error = document->load(path); error != QPdfDocument::Error::None;
         error = document->load(path)) {
        if (error != QPdfDocument::Error::IncorrectPassword)
            return {PdfOpenResult::NotPdf, nullptr};
        const std::optional<QString> password = askPassword(asked);
        // Only an empty optional gives up; an empty string is still tried.
        if (!password)
            return {PdfOpenResult::NoPassword, nullptr};
        asked = true;
        // Set before the loop's next load, which tries it on the same document.
        document->setPassword(*password);
    }
    return {PdfOpenResult::Opened, std::move(document)};
}
