/*
 * Holds the windows' shared state: most setters assign a member and emit its signal, while loaded
 * text goes straight to the store. Opening a file asks Dialogs for the path, runs a loader through
 * runInBackground() and applies the result only once that has returned. setLoaders() must
 * therefore come before openText() or openRTFFile(), as calling an empty std::function throws.
 */
#include "base/myapp.h"

#include "base/dialogs.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

// The bookmark read here becomes the default that siorifield() hands to the store. m_store must
// stay declared before m_sp0 and m_sioriDefault, whose initialisers read through it.
myApp::myApp(PrefStore& store, Dialogs& dialogs, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_dialogs(dialogs)
    // Both read the store once at creation; nothing is written.
    , m_sp0(store.storedInteger(Keys::AppendOnLoad.name).value_or(0))
    , m_rtfContent(StyledText::plain(u"ファイルが読み込まれていません"_s))
    , m_sioriDefault(store.storedText(Keys::Bookmark.name).value_or(Keys::Bookmark.fallback.toString()))
{
}

void myApp::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged(text);
}

void myApp::refreshLoadSwitches()
{
    m_sp0 = m_store.storedInteger(Keys::AppendOnLoad.name).value_or(0);
    m_sp1 = m_store.storedInteger(Keys::Toggle1.name).value_or(0);
    m_sp2 = m_store.storedInteger(Keys::Toggle2.name).value_or(0);
}

void myApp::addCosts(qint64 amount)
{
    m_costs += amount;
    Q_EMIT costsChanged(m_costs);
}

void myApp::setShowCosts(bool show)
{
    if (show == m_showCosts)
        return;
    m_showCosts = show;
    Q_EMIT showCostsChanged(show);
}

void myApp::setFontSize(double points)
{
    // Clamped before the comparison, so asking for 50 when the size is already 40 emits nothing.
    points = std::clamp(points, 10.0, 40.0);
    if (points == m_fontSize)
        return;
    m_fontSize = points;
    Q_EMIT fontSizeChanged(points);
}

void myApp::setPdfURL(const std::optional<QUrl>& url)
{
    // No equality check: choosing the same file again still emits the signal.
    m_pdfURL = url;
    Q_EMIT pdfURLChanged();
}

void myApp::setRtfContent(const StyledText& content)
{
    m_rtfContent = content;
    Q_EMIT rtfContentChanged();
}

TextLoadOutcome myApp::openText(const QString& from, bool askEncoding)
{
    refreshLoadSwitches(); // first, also when the user then cancels
    const std::optional<QString> path =
        m_dialogs.chooseFile({u"テキストファイルを開く"_s, {u"テキストファイル (*.txt)"_s}});
    if (!path)
        return {};
    QString encoding;
    // With no encodings to offer, the question is skipped and the loader judges.
    if (askEncoding && !m_loaders.encodings.isEmpty()) {
        const std::optional<int> picked =
            m_dialogs.chooseItem({u"文字コードを指定して読み込む"_s,
                                  QFileInfo(*path).fileName() + u" の文字コード:"_s, m_loaders.encodings, 0});
        if (!picked)
            return {};
        // Row 0 leaves `encoding` empty, which means automatic; row 2 passes the list's third
        // entry.
        if (*picked > 0)
            encoding = m_loaders.encodings.value(*picked);
    }
    const TextKey& target = from == u"0" ? Keys::ReadingText : Keys::NotesText;
    const QString name = QFileInfo(*path).fileName();

    // The worker fills this local by reference, so runInBackground() must not return while the job
    // can still write to it.
    FileLoad<QString> loaded;
    const bool finished =
        m_dialogs.runInBackground(name + u" を読み込んでいます…"_s,
                                  [&](const PercentProgress& progress, const std::atomic<bool>& cancel) {
                                      loaded = m_loaders.text(*path, cancel, progress, encoding);
                                  });
    // Checked before loaded.ok, so a stopped load is dropped whatever the loader had filled in.
    if (!finished)
        return {TextLoadOutcome::Failed, name, u"読み込みを中止しました"_s, {}};
    if (!loaded.ok)
        return {TextLoadOutcome::Failed, name, loaded.error, loaded.hint};
    // A missing switch reads as 0 and replaces the text; any other value appends.
    if (m_sp0 == 0)
        m_store.setText(target, loaded.content);
    else
        m_store.appendText(target, loaded.content); // no separator, as the switch promises
    if (loaded.encoding != m_lastTextEncoding) {
        m_lastTextEncoding = loaded.encoding;
        Q_EMIT lastTextEncodingChanged(m_lastTextEncoding);
    }
    return {TextLoadOutcome::Loaded, name, {}, {}};
}

void myApp::openRTFFile()
{
    const std::optional<QString> path = m_dialogs.chooseFile({u"RTFファイルを開く"_s, {u"RTF (*.rtf)"_s}});
    if (!path)
        return;
    FileLoad<StyledText> read;
    const bool finished =
        m_dialogs.runInBackground(QFileInfo(*path).fileName() + u" を読み込んでいます…"_s,
                                  [&](const PercentProgress&, const std::atomic<bool>& cancel) {
                                      read = m_loaders.rtf(*path, cancel);
                                  });
    if (finished && read.ok) {
        setRtfContent(read.content);
        return;
    }
    // read.error counts only for a finished run; a stopped one gets its own reason.
    const QString reason = finished ? read.error : u"読み込みを中止しました"_s;
    const QByteArray line = (u"読み込みに失敗しました: "_s + reason + u'\n').toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void myApp::savePDF(const QString& fileName)
{
    // Until setExporter() supplies a function, this does nothing.
    if (m_exporter)
        m_exporter(uString(), fileName);
}

void myApp::openPDF()
{
    const std::optional<QString> path = m_dialogs.chooseFile({u"PDFファイルを開く"_s, {u"PDF (*.pdf)"_s}});
    if (path)
        setPdfURL(QUrl::fromLocalFile(*path));
}

// The timer is bound to this object, so a wait still pending at its destruction never fires. A
// wait ending while the text is already "Done" emits nothing, because setText() ignores equal
// values.
void myApp::startBackgroundWait()
{
    // Each press runs its own wait; nothing cancels one, and each ends with "Done".
    QTimer::singleShot(8000, this, [this] { setText(u"Done"_s); });
}
