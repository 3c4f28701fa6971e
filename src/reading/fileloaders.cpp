/*
 * Adapts the text decoder and the RTF reader to the callbacks the shared state expects: each
 * lambda runs one loader, moves its result out and passes on the success flag and error.
 */
#include "reading/fileloaders.h"

#include "reading/rtfreader.h"
#include "reading/textdecoder.h"

FileLoaders readingFileLoaders()
{
    FileLoaders loaders;
    loaders.text = [](const QString& path, const std::atomic<bool>& cancel, const PercentProgress& progress) {
        DecodeResult decoded = loadTextFile(path, &cancel, progress);
        return FileLoad<QString>{decoded.ok, std::move(decoded.text), decoded.error};
    };
    loaders.rtf = [](const QString& path, const std::atomic<bool>& cancel) {
        RtfResult read = readRtfFile(path, &cancel);
        return FileLoad<StyledText>{read.ok, std::move(read.doc), read.error};
    };
    return loaders;
}
