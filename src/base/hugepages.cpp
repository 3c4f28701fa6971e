/*
 * Rounds a buffer inward to 2 MB boundaries and passes what is left to madvise; the string
 * overload feeds its allocation through the same path.
 */
#include "base/hugepages.h"

#include <sys/mman.h>

#include <cstdint>

namespace {
constexpr std::uintptr_t HugePage = 2 * 1024 * 1024;
} // namespace

void adviseHugePages(const void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up, end down: 1 MB to 7 MB becomes 2 MB to 6 MB.
    const std::uintptr_t first = (begin + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HugePage - 1);
    if (last > first)
        // NOLINTNEXTLINE(performance-no-int-to-ptr): madvise takes whole pages inside the buffer
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void adviseHugePages(const QString& text)
{
    adviseHugePages(text.constData(), std::size_t(text.capacity()) * sizeof(QChar));
}
