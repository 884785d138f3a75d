#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/secret.h"
#include "vault/records.h"

namespace keldra {

// An entry as the page sends it for adding or updating. Every text is
// stored exactly as given; nothing is trimmed or checked.
struct EntryInput {
  SecretString name;
  SecretString username;
  SecretString password;
  SecretString url;
  SecretString note;
  SecretString group;  // "" when the page leaves it out
  std::string kind;
  std::vector<CustomField> fields;
  bool autofill = false;
};

// One item of a new entry order: the entry and the group it is to be in.
struct EntryOrder {
  std::string id;
  SecretString group;
};

// Every field of a live entry but its password, sync clock and tombstone
// flag; custom fields are copied whole, secret ones included.
EntrySummary entry_summary(const Entry& entry);

// The entries rearranged: those the order names first, in its order, each
// moved into the group it gives; then the rest in their previous order with
// their groups kept. An id the order names again after it was taken, or
// that no entry has, is skipped. When two entries share an id, each mention
// takes the next of them.
std::vector<Entry> reorder_entry_list(std::vector<Entry> entries, std::span<const EntryOrder> order);

}  // namespace keldra
