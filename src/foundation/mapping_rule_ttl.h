#pragma once
// Retention of learned mapping rules (attribute option rules, customs supervision rules).
//
// Every rule record carries two meta fields: `locked` (kept for good) and `created_at` (local
// creation time, "%Y-%m-%dT%H:%M:%S"). An unlocked record older than MAPPING_RETENTION_DAYS days
// is dropped when its list is loaded. The rule fields themselves and where the lists are stored
// belong to the callers.
//
// Every operation takes records as JSON objects and returns new values; arguments are never
// changed, keys keep their order and added keys come after the existing ones. Times are the
// computer's local time without a zone.
#include "foundation/json_util.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorrel::mapping_rule_ttl {

inline constexpr int MAPPING_RETENTION_DAYS = 7;

// A local date and time without a zone, to the second.
using LocalTime = std::chrono::local_seconds;

// The clock. Tests may install their own; an empty function restores the computer's clock.
using NowFunction = std::function<LocalTime()>;
void set_now_function(NowFunction now);
LocalTime now_local();

// "%Y-%m-%dT%H:%M:%S", e.g. 2025-10-28T14:03:09.
std::string format_created_at(LocalTime t);

// Copy with `locked` as a boolean (false when absent) and, with default_now, a `created_at`
// stamped with the current time when it is absent or false by JSON truthiness.
Json ensure_mapping_meta(const Json& item, bool default_now = true);

// A new record from the given fields (a JSON object, in the order given): null fields dropped;
// `value`, `unit`, `option` added as empty texts when not given; `locked` as a boolean;
// `created_at` kept when given and non-empty, else now.
Json new_mapping_record(const Json& fields);

// ensure_mapping_meta(old), then every field of new_fields except `locked` and `created_at`
// copied over it (nulls included). Editing keeps the lock and the creation time.
Json merge_mapping_content(const Json& old, const Json& new_fields);

// The creation time (`created_at`, else `added_at`): a number is seconds since the epoch, a
// text is read in the record's forms or as ISO 8601. None when it cannot be read.
std::optional<LocalTime> parse_created_at(const Json& item);

// Pair of the kept list (normalised copies, input order) and the number of expired records.
// Entries that are not objects are dropped without being counted. `days` is cut to a whole
// number and raised to 1 when smaller.
std::pair<Json, int> purge_expired_mappings(const Json& items, double days = MAPPING_RETENTION_DAYS);

// Only the meta fields: `locked` as a boolean when present, `created_at` when true.
Json copy_mapping_meta_fields(const Json& item);

// Reads an ISO 8601 date or date and time: calendar, week and ordinal dates in extended or
// basic form, an optional time (hh, hh:mm, hh:mm:ss or their basic forms, a decimal fraction
// on the last element) after "T" or a blank, and an optional zone designator, which is ignored.
// The result is the local time as written.
std::optional<LocalTime> parse_iso8601(std::string_view text);

}  // namespace quorrel::mapping_rule_ttl
