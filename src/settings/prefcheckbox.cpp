#include "prefcheckbox.h"

#include "prefstore.h"

namespace {
bool showsOn(qint64 value) { return value == 1; }
} // namespace

PrefCheckBox::PrefCheckBox(PrefStore& store, const IntKey& key, const QString& label, QWidget* parent)
    : QCheckBox(label, parent)
    , m_store(store)
    , m_key(key)
{
    setChecked(showsOn(m_store.integer(m_key)));
    // `clicked`, not `toggled`: setChecked() from the store must not echo back as a write.
    connect(this, &QCheckBox::clicked, this, [this](bool on) { m_store.setInteger(m_key, on ? 1 : 0); });
    connect(&m_store, &PrefStore::integerChanged, this, &PrefCheckBox::follow);
}

void PrefCheckBox::follow(const QString& key, qint64 value)
{
    if (key == m_key.name)
        setChecked(showsOn(value));
}
