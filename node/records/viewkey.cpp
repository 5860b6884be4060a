#include "node/records/viewkey.hpp"

#include <sodium.h>

namespace corvane {

ZPHR_JSON_COMPILE(ViewKey);

void wipe_text(std::string& text) {
  // Over the capacity, not the size: a shrunk text still holds older bytes past its end.
  sodium_memzero(text.data(), text.capacity());
  text.clear();
}

ViewKey::~ViewKey() { wipe_text(scan_private); }

void write_view_key_json(const ViewKey& key, std::string& out) { json::write_compact(key, out); }
Result<ViewKey> read_view_key_json(std::string_view text) { return json::from_json<ViewKey>(text); }

}  // namespace corvane
