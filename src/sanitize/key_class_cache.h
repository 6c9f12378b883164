// Key classes remembered per thread across calls. An installed configuration
// never changes, so once a key has been classified under it, the answer holds
// for the life of the process; logging repeats the same few hundred keys, and
// classifying one (a pattern search per masking rule, a lower-cased scan for
// the sensitive names) costs far more than a lookup.
//
// The table belongs to the calling thread (no lock, nothing shared), has a
// fixed size (bounded memory; keys longer than a slot are classified each
// time) and answers for one context at a time: the configuration record's
// identity and the parts of the context that decide a class. A call under
// another context starts a new generation, so the answers of two
// configurations (the fallback and the installed one, or two test records)
// never mix. A context that can only answer Plain (the raw line's) never
// touches the table.
#pragma once

#include <string_view>

#include "sanitize/field_masking.h"
#include "sanitize/walk_context.h"

namespace talvern::sanitize {

// Same answer as classify_key(ctx, key). A walk that classifies many keys
// can hold a KeyClassCache (field_masking.h) instead, which finds the
// thread's table once.
KeyClass cached_key_class(const WalkContext& ctx, std::string_view key);

// For a walk's own memo of key classes: whether every key is Plain in
// `ctx`, and else what the context's answers depend on. Two contexts with
// equal owners classify every key alike, so answers remembered under one
// owner hold until a context with another owner comes.
bool key_classes_all_plain(const WalkContext& ctx);
KeyClassCache::Owner key_class_owner(const WalkContext& ctx);

}  // namespace talvern::sanitize
