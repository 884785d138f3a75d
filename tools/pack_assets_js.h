#pragma once

// What the packing step reads of the front end's scripts: their tokens, and
// of a module its import and export declarations and the names it declares
// and refers to at its top level. Written for the front end's own plain ES
// modules; whatever a module holds beyond the forms named here is reported,
// never guessed at.

#include <cstddef>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

struct JsToken {
  enum Kind { Word, Number, String, Template, Regex, Punct } kind;
  std::string_view text;
  std::size_t begin = 0;  // offset in the script
  int depth = 0;          // brackets open before it
};

// The tokens of a script without its comments and white space; an error
// when a string, template, regular expression or comment is not closed, or
// brackets do not match. A "/" is read as a regular expression where an
// operand may start.
std::expected<std::vector<JsToken>, std::string> js_tokens(std::string_view js);

// The specifiers of a module's static imports and re-exports: each string
// right after an "import" or "from" word. Nothing when the script cannot be
// read.
std::vector<std::string> static_imports(std::string_view js);

// One "import { a, b as c } from '…';" or "import '…';" declaration.
struct JsImport {
  std::string specifier;
  std::vector<std::pair<std::string, std::string>> names;  // imported, local
  std::size_t begin = 0, end = 0;                          // its bytes, ";" included
};

struct JsModule {
  std::vector<JsImport> imports;
  std::vector<std::pair<std::size_t, std::size_t>> export_words;  // "export " of each exported declaration
  std::set<std::string> declared;  // names declared at the top level
  std::set<std::string> exported;
  std::set<std::string> constant;   // declared by const, function or class
  std::set<std::string> referred;   // words that may name a binding, outside the imports
  std::set<std::string> inner;      // names declared below the top level, parameters included
};

// A module made of named imports and exported declarations (const, let,
// var, function, async function, class) only, or the reason it is not:
// default, namespace and list exports or imports, re-exports, import()
// and import.meta, destructured top-level declarations.
std::expected<JsModule, std::string> read_module(std::string_view js);

}  // namespace pack
