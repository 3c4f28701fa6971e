/*
 * Holds the state that windows share and tells them of changes by signals. Stored values are read
 * through the store, while the load switches are copies that stay as they are until refreshed.
 */
#include "myapp.h"

#include <algorithm>

myApp::myApp(PrefStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
    // Both read the store once at creation; nothing is written.
    , m_sp0(store.storedInteger(Keys::AppendOnLoad.name).value_or(0))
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
    // Clamped before the comparison, so at 40 points a request for 50 becomes 40 again and emits
    // nothing.
    points = std::clamp(points, 10.0, 40.0);
    if (points == m_fontSize)
        return;
    m_fontSize = points;
    Q_EMIT fontSizeChanged(points);
}

void myApp::setPdfURL(const std::optional<QUrl>& url)
{
    // Emits even when the URL is the same, so listeners also react to a repeated choice.
    m_pdfURL = url;
    Q_EMIT pdfURLChanged();
}
