#pragma once

#include "base/prefkeys.h"

#include <QCheckBox>

class PrefStore;

// A check box that shows one stored integer as on or off.
// It shows on only while the key holds 1 (nothing stored, 0 and any other value show off); the
// user turning it on stores 1 and turning it off stores 0, whether by a click, a key or an
// accessibility action. Building the box or following a change made elsewhere never writes the store.
//
// Given less width than its label needs on one line, the box wraps the label instead of cutting
// it off: the settings window is at most 200 points wide, narrower than "追加読込（テキストファイル）"
// in many desktop fonts.
class PrefCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    PrefCheckBox(PrefStore& store, const IntKey& key, const QString& label, QWidget* parent = nullptr);

    const IntKey& key() const { return m_key; }

    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void follow(const QString& key, qint64 value);
    void showValue(qint64 value);
    int labelOffset() const;
    QRect labelRect(int width) const;

    PrefStore& m_store;
    const IntKey m_key;
    bool m_following = false; // showing a stored value: not the user's change
};
