/*
 * Keeps for each key the write with the greatest (stamp, id), so the order of arrival doesn't
 * decide the winner. Local writes from write() pass through the same apply().
 */
#include "sync/valueregisters.h"

#include "sync/linesequence.h"

bool ValueRegisters::apply(const ValueWrite& write)
{
    auto it = m_entries.find(write.key);
    if (it == m_entries.end()) {
        m_entries.insert(write.key, {write.value, write.stamp, write.id, write.computer, 0});
        return true;
    }
    if (it->id == write.id)
        return false; // taken before
    // Counts winners and losers alike: stamps 5, 3, 8 leave 8's value and a count of 2.
    ++it->outvoted;
    if (std::tie(write.stamp, write.id) < std::tie(it->stamp, it->id))
        return false;
    // An equal value still takes the newer stamp, but returns false as nothing visible changed.
    const bool differs = it->value != write.value;
    it->value = write.value;
    it->stamp = write.stamp;
    it->id = write.id;
    it->computer = write.computer;
    return differs;
}

const ValueRegisters::Entry* ValueRegisters::find(const QString& key) const
{
    const auto it = m_entries.constFind(key);
    return it == m_entries.cend() ? nullptr : &*it;
}

ValueWrite ValueRegisters::write(const QString& key, Value value, OpMaker& maker)
{
    ValueWrite w;
    w.key = key;
    w.value = std::move(value);
    w.id = maker.nextId();
    w.stamp = maker.stamp();
    w.computer = maker.computer();
    apply(w);
    return w;
}
