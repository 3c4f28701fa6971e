// checkPageTree on arbitrary bytes: never a crash or a hang, whatever the objects claim.
#include "pdf/pdfpagetree.h"

#include "check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const PageTreeVerdict v = checkPageTree(bytes);
    FUZZ_CHECK(v == PageTreeVerdict::Sound || v == PageTreeVerdict::Unknown || v == PageTreeVerdict::Loop ||
               v == PageTreeVerdict::TooDeep);
    return 0;
}
