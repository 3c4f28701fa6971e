// readRtf on arbitrary bytes: never a crash, and every accepted document is well formed.
#include "reading/rtfreader.h"

#include "check.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const RtfResult r = readRtf(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!r.ok) {
        FUZZ_CHECK(r.code != LoadError::None && !r.error.isEmpty() && r.doc.text.isEmpty());
        return 0;
    }
    FUZZ_CHECK(r.code == LoadError::None);
    // The runs cover the text in order without gaps, and neighbours differ in format.
    qsizetype at = 0;
    for (qsizetype i = 0; i < r.doc.runs.size(); ++i) {
        const StyleRun& run = r.doc.runs[i];
        FUZZ_CHECK(run.start == at && run.length > 0);
        FUZZ_CHECK(i == 0 || !run.sameFormat(r.doc.runs[i - 1]));
        FUZZ_CHECK(run.pointSize > 0);
        at += run.length;
    }
    FUZZ_CHECK(r.doc.runs.isEmpty() ? r.doc.text.isEmpty() : at == r.doc.text.size());
    return 0;
}
