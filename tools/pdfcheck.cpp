// ostrelin-pdfcheck [--password-stdin] [--] FILE.pdf
//
// Tries a PDF the way the PDF window is about to show it: loads it, counts its pages, measures
// them when there are many (the view lays them all out before it draws) and draws the first one.
// The program runs this before it loads a chosen file itself, because the PDF engine can neither
// be interrupted nor survive every file: a file that hangs or crashes the checker costs only the
// checker, which the program kills when its time is up (src/pdf/pdfcheck.cpp).
//
// The exit status tells the outcome (PdfCheckExit in src/pdf/pdfcheck.h): 0 the file can be shown,
// 3 it needs a password (none or a wrong one was given), 4 it is not a PDF, 5 it has no page that
// can be drawn, 6 measuring its pages would hold the window too long, 7 its page tree loops, 8 its
// page tree is absurdly deep, 2 the command line is wrong. With
// --password-stdin the password is read from standard input, as UTF-8.

#include "pdf/pdfcheck.h"
#include "pdf/pdfpagetree.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPdfDocument>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace {

// Address space the checker may take (an ordinary PDF needs less than a tenth). A PDF that
// inflates a few kilobytes into gigabytes then ends in a failed allocation instead of pushing the
// whole desktop into swap.
constexpr rlim_t AddressSpaceLimit = rlim_t(2) << 30;
constexpr rlim_t CpuSecondsLimit = 60;
// The first page is drawn no larger than this on its longer side: reading its content and fonts
// is what a bad file makes endless, and a small drawing costs every good file little.
constexpr qreal DrawnSide = 400;
// The view measures every page on the program's main thread before it draws one. A document up
// to this long is measured there in a moment; a longer one is measured here first, and one whose
// measuring takes longer than MeasuringBudget would hold the program as long: it is too slow.
constexpr int MeasuredFrom = 5000;
constexpr qint64 MeasuringBudgetMs = 2000;

#if defined(__SANITIZE_ADDRESS__) // GCC
#define CHECKER_ASAN 1
#elif defined(__has_feature) // Clang
#if __has_feature(address_sanitizer)
#define CHECKER_ASAN 1
#endif
#endif
#ifdef CHECKER_ASAN
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

} // namespace

// AddressSanitizer's own limit on one allocation, since RLIMIT_AS cannot apply under it: a page
// tree claiming a billion pages then ends the checker as it does in a normal build.
#ifdef CHECKER_ASAN
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=2048";
}
#endif

namespace {

void limitResources()
{
    // The program kills a checker that outlives its time limit, but a program that is itself
    // killed (SIGKILL, a crash) cannot: the checker then goes with it, and a file that loops the
    // reader for ever stops at a minute of processor time in any case.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit cpu{CpuSecondsLimit, CpuSecondsLimit};
    setrlimit(RLIMIT_CPU, &cpu);
    // A file that crashes the checker is an outcome here, not a fault worth a core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // AddressSanitizer reserves terabytes of shadow memory up front.
    if (!Sanitized) {
        const rlimit space{AddressSpaceLimit, AddressSpaceLimit};
        setrlimit(RLIMIT_AS, &space);
    }
}

// The page tree, walked before the engine sees the file: the engine follows a loop in it, or a
// tree deep enough to mean one, until its time runs out, while this walk takes one pass over the
// file's bytes. A tree it cannot follow (its nodes in compressed object streams) is the engine's.
int checkPageTreeFirst(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.size())
        return PdfCheckExit::Displayable;
    const uchar* bytes = file.map(0, file.size());
    if (!bytes)
        return PdfCheckExit::Displayable;
    switch (checkPageTree(QByteArrayView(bytes, file.size()))) {
    case PageTreeVerdict::Loop:
        return PdfCheckExit::PageTreeLoop;
    case PageTreeVerdict::TooDeep:
        return PdfCheckExit::PageTreeDeep;
    case PageTreeVerdict::Sound:
    case PageTreeVerdict::Unknown:
        break;
    }
    return PdfCheckExit::Displayable;
}

int check(const QString& path, const std::optional<QString>& password)
{
    if (const int tree = checkPageTreeFirst(path); tree != PdfCheckExit::Displayable)
        return tree;
    QPdfDocument document;
    if (password)
        document.setPassword(*password);
    switch (document.load(path)) {
    case QPdfDocument::Error::None:
        break;
    case QPdfDocument::Error::IncorrectPassword:
        return PdfCheckExit::NeedsPassword;
    default:
        return PdfCheckExit::NotPdf;
    }
    const int pages = document.pageCount();
    if (pages <= 0)
        return PdfCheckExit::Damaged;
    if (pages >= MeasuredFrom) {
        QElapsedTimer measuring;
        measuring.start();
        for (int page = 1; page < pages; ++page) {
            document.pagePointSize(page);
            if (page % 256 == 0 && measuring.elapsed() > MeasuringBudgetMs)
                return PdfCheckExit::TooSlow;
        }
    }
    const QSizeF first = document.pagePointSize(0);
    if (first.isEmpty())
        return PdfCheckExit::Damaged;
    const QSize drawn = (first * std::min(1.0, DrawnSide / std::max(first.width(), first.height())))
                            .toSize()
                            .expandedTo(QSize(1, 1));
    if (document.render(0, drawn).isNull())
        return PdfCheckExit::Damaged;
    std::printf("%d pages\n", pages);
    return PdfCheckExit::Displayable;
}

} // namespace

int main(int argc, char* argv[])
{
    limitResources();
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    bool passwordOnStdin = false;
    if (!arguments.isEmpty() && arguments.first() == u"--password-stdin") {
        passwordOnStdin = true;
        arguments.removeFirst();
    }
    if (!arguments.isEmpty() && arguments.first() == u"--")
        arguments.removeFirst();
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: ostrelin-pdfcheck [--password-stdin] [--] FILE.pdf\n");
        return PdfCheckExit::Usage;
    }
    std::optional<QString> password;
    if (passwordOnStdin) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return PdfCheckExit::Usage;
        password = QString::fromUtf8(in.readAll());
    }
    const int outcome = check(arguments.first(), password);
    // The exit code is the whole answer: the PDF engine's teardown would only add to the time
    // that every opened file waits for it.
    std::fflush(stdout);
    std::_Exit(outcome);
}
