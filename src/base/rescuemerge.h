#pragma once

#include "base/storerescue.h"

#include <QStringList>

#include <optional>
#include <variant>

class PrefStore;

// How the values of a rescue file come back into the store at the next start. Older never goes
// over newer: what the store holds now is compared with what it held when the value was kept
// (the value's base).
// - The activity log only grows at its end in normal use: the part of the rescued log that the
//   stored one lacks goes after it. A rescued log that begins with the stored one brings its
//   rest; one that the stored log begins with, or contains, brings nothing; one that grew from its
//   base while the store changed too brings what it added to its base.
// - Every other value, and a log edited within: the rescued value replaces the stored one only
//   while the store holds what it held when the value was kept. Otherwise the store's value stays
//   and the value is a conflict (the caller keeps the file).
class RescueMerge
{
public:
    enum class Outcome {
        AlreadyHeld, // the store holds the value, or a newer one that contains it
        Restored,    // the store has not changed since: the value replaces what it holds
        Appended,    // the log: what the stored log lacks goes after it (`appended`)
        Conflict,    // the store has changed since in another way: its value stays
    };
    struct Step
    {
        Outcome outcome = Outcome::AlreadyHeld;
        QString appended;
    };
    using Stored = std::optional<std::variant<QString, qint64>>; // nothing: the key holds no value

    static Step decide(const Stored& stored, const RescuedValue& rescued);

    // Applies every value of `file` to `store` (as edits the windows see, to be saved as usual).
    struct Result
    {
        QStringList broughtBack; // keys whose value changed
        QStringList conflicts;   // keys left as the store holds them
    };
    static Result apply(PrefStore& store, const RescueFile& file);
};
