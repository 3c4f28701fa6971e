/*
 * Connects the shared state's file loading to this feature's readers: text goes through
 * loadTextFileAs(), RTF through readRtfFile(), and both results are moved into a FileLoad. The
 * labels of the encodings to choose from travel along with the two loaders.
 */
#include "reading/fileloaders.h"

#include "reading/rtfreader.h"
#include "reading/textdecoder.h"

using namespace Qt::Literals::StringLiterals;

FileLoaders readingFileLoaders()
{
    FileLoaders loaders;
    loaders.text = [](const QString& path, const std::atomic<bool>& cancel, const PercentProgress& progress,
                      const QString& encoding) {
        DecodeResult decoded = loadTextFileAs(path, encoding, &cancel, progress);
        FileLoad<QString> load{decoded.ok, std::move(decoded.text), decoded.error, {}, {}};
        // Naming an encoding by hand is suggested only when none was named and no candidate
        // decoded the bytes; other errors keep an empty hint.
        if (decoded.ok)
            load.encoding = encodingLabel(decoded.encoding);
        else if (decoded.code == LoadError::Undecodable && encoding.isEmpty())
            load.hint =
                u"文字コードがわかっていれば、「文字コードを指定して読み込む…」で選んで読み込めます。"_s;
        return load;
    };
    loaders.encodings = {u"自動判別"_s};
    for (const NamedEncoding& e : namedEncodings())
        loaders.encodings.append(e.label);
    loaders.rtf = [](const QString& path, const std::atomic<bool>& cancel) {
        RtfResult read = readRtfFile(path, &cancel);
        return FileLoad<StyledText>{read.ok, std::move(read.doc), read.error, {}, {}};
    };
    return loaders;
}
