// A store as it stands in the first moments of a long diary: the log holds only its end, from
// `cut` (just after a "\n"), and the rest comes in when something completes it, as the store's
// reader does once the whole file is read. `completions` counts how often that happened.
#pragma once

#include "base/linebreaks.h"
#include "base/prefstore.h"

#include <memory>

inline std::shared_ptr<int> loadLogPreview(PrefStore& store, const QString& whole, qsizetype cut)
{
    const QString key = Keys::ActivityLog.name.toString();
    const QString held = whole.sliced(cut);
    StoredValues part;
    part.joinedTexts.insert(key, JoinedText{held, {}, countBreaks(held), countCrlfPairs(held)});
    auto completions = std::make_shared<int>(0);
    store.loadPreview(std::move(part), {key}, [&store, whole, key, completions] {
        ++*completions;
        StoredValues all;
        all.joinedTexts.insert(
            key, JoinedText{whole, {{1, whole.size()}}, countBreaks(whole), countCrlfPairs(whole)});
        store.completeTexts(std::move(all));
    });
    return completions;
}
