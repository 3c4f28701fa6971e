#pragma once

#include "prefkeys.h"

#include <QCheckBox>

class PrefStore;

// A check box that shows one stored integer as on or off.
// It shows on only while the key holds 1 (nothing stored, 0 and any other value show off); the
// user turning it on stores 1 and turning it off stores 0. Only the user's clicks write, so
// building the box or following a change made elsewhere never writes the store.
class PrefCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    PrefCheckBox(PrefStore& store, const IntKey& key, const QString& label, QWidget* parent = nullptr);

    const IntKey& key() const { return m_key; }

private:
    void follow(const QString& key, qint64 value);

    PrefStore& m_store;
    const IntKey m_key;
};
