// A CSV export chosen for import: the record reader and the mapping of its
// columns to entries.
#include "fuzz_support.h"
#include "vault/csv.h"
#include "vault/csv_import.h"
#include "vault/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  const auto bytes = fuzz::input(data, size);
  CsvReader reader(bytes);
  std::size_t cells = 0;
  bool header = true;
  bool named = false;  // a header cell names a column, asked one cell at a time
  while (auto record = reader.next()) {
    if (*record) {
      for (const CsvCell& cell : **record) {
        cells += cell.view().size();
        if (header) named = csv_column_kind(cell.view()).has_value() || named;
      }
    }
    header = false;
  }
  // The cells are the input less quotes, separators and line ends.
  fuzz::check(cells <= size, "cells hold more than the input");
  auto entries = csv_entries(bytes);
  // The import matches the whole header at once; it must agree.
  fuzz::check(named == (entries || entries.error() != CsvImportError::Invalid), "header matched differently");
  if (entries) {
    fuzz::check(!entries->empty(), "an import succeeds with no entry");
    for (const EntryInput& e : *entries) fuzz::check(e.kind == "login" || e.kind == "note", "entry of no kind");
  }
  return 0;
}
