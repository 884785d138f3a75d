/*
 * Tokenizes JavaScript just far enough to separate words, strings, template pieces, regular
 * expressions, numbers and punctuation, tagging each token with its bracket depth, then reads an
 * ES module's shape from those tokens. Lexer keeps a stack of open brackets in which a template
 * substitution counts as one, so a "}" either closes a bracket or resumes the template.
 * ModuleReader makes two passes over the list: the first reads imports and top-level declarations
 * and refuses forms it cannot follow, the second gathers referred names and the names declared at
 * each declaration site. read_module chains the two, while static_imports only scans the tokens
 * for specifiers.
 */
#include "tools/pack_assets_js.h"

#include <cctype>

namespace pack {
namespace {

// Bytes from 0x80 up count, so a UTF-8 identifier stays one Word token without decoding.
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (word == w) return true;
  return false;
}

// After these a "/" starts a regular expression rather than a division.
bool operand_may_follow(const std::vector<JsToken>& out) {
  if (out.empty()) return true;
  const JsToken& last = out.back();
  // After an opening bracket or an operator the slash starts a regex, after a closing bracket it
  // divides: "(/x/)" versus "f(a) / 2".
  if (last.kind == JsToken::Punct) return !one_of(last.text, {")", "]", "}"});
  // Only operand-taking keywords allow a regex; any other word, like a in "a / b", ends an
  // expression, as do numbers and strings below.
  if (last.kind == JsToken::Word)
    return one_of(last.text, {"return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw", "case",
                              "do", "else", "yield", "await"});
  return false;
}

class Lexer {
 public:
  explicit Lexer(std::string_view js) : js_(js) {}

  // Stops at the first failure, and a bracket or substitution still open at the end fails too, so
  // a returned list is balanced, which ModuleReader's group_end depends on.
  std::expected<std::vector<JsToken>, std::string> run() {
    while (i_ < js_.size()) {
      if (!step()) return std::unexpected(error_);
    }
    if (!open_.empty()) return std::unexpected("unclosed bracket");
    return std::move(out_);
  }

 private:
  bool fail(std::string why) {
    error_ = std::move(why) + " at byte " + std::to_string(i_);
    return false;
  }

  void emit(JsToken::Kind kind, std::size_t begin) {
    // Depth is the stack size at emit time; an opener is emitted before its push and a closer
    // after its pop, so in "f(a)" f, ( and ) have depth 0 and a has depth 1.
    out_.push_back({kind, js_.substr(begin, i_ - begin), begin, static_cast<int>(open_.size())});
  }

  bool step() {
    const char c = js_[i_];
    const std::string_view rest = js_.substr(i_);
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i_;
    } else if (rest.starts_with("//")) {
      // The newline is left for the whitespace branch; with no newline find returns npos and min
      // clamps i_ to the end.
      i_ = std::min(js_.find('\n', i_), js_.size());
    } else if (rest.starts_with("/*")) {
      const std::size_t end = js_.find("*/", i_ + 2);
      if (end == std::string_view::npos) return fail("unclosed comment");
      i_ = end + 2;
    } else if (c == '"' || c == '\'') {
      return quoted(c);
    } else if (c == '`') {
      ++i_;
      return template_part(i_ - 1);
    } else if (c == '/' && operand_may_follow(out_)) {
      return regex();
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i_ + 1 < js_.size() && std::isdigit(static_cast<unsigned char>(js_[i_ + 1])))) {
      number();
    } else if (word_char(c)) {
      const std::size_t begin = i_;
      while (i_ < js_.size() && word_char(js_[i_])) ++i_;
      emit(JsToken::Word, begin);
    } else {
      return punct();
    }
    return true;
  }

  bool quoted(char quote) {
    const std::size_t begin = i_++;
    while (i_ < js_.size() && js_[i_] != quote) {
      if (js_[i_] == '\n') return fail("unclosed string");
      // A backslash skips the next byte, so an escaped quote does not close the string and an
      // escaped newline continues it.
      i_ += js_[i_] == '\\' ? 2 : 1;
    }
    if (i_ >= js_.size()) return fail("unclosed string");
    ++i_;
    emit(JsToken::String, begin);
    return true;
  }

  // From just after a "`" or a substitution's "}" to the template's end or
  // its next "${".
  bool template_part(std::size_t begin) {
    while (i_ < js_.size()) {
      if (js_[i_] == '\\') {
        i_ += 2;
      } else if (js_[i_] == '`') {
        ++i_;
        emit(JsToken::Template, begin);
        return true;
      } else if (js_.substr(i_).starts_with("${")) {
        i_ += 2;
        emit(JsToken::Template, begin);
        // The pushed "$" lets punct recognise the "}" closing this substitution and call back here
        // to scan the template's next part.
        open_.push_back('$');
        return true;
      } else {
        ++i_;
      }
    }
    return fail("unclosed template");
  }

  bool regex() {
    const std::size_t begin = i_++;
    bool in_class = false;
    // Inside a character class a slash does not end the expression, so /[/]/ is one token.
    while (i_ < js_.size() && (in_class || js_[i_] != '/')) {
      if (js_[i_] == '\n') return fail("unclosed regular expression");
      if (js_[i_] == '[') in_class = true;
      if (js_[i_] == ']') in_class = false;
      i_ += js_[i_] == '\\' ? 2 : 1;
    }
    if (i_ >= js_.size()) return fail("unclosed regular expression");
    ++i_;
    while (i_ < js_.size() && word_char(js_[i_])) ++i_;  // flags
    emit(JsToken::Regex, begin);
    return true;
  }

  void number() {
    const std::size_t begin = i_;
    while (i_ < js_.size()) {
      const char c = js_[i_];
      // A sign belongs to the number only right after an exponent e outside a hex literal: "1e-5"
      // is one token, "0xe-1" stops before the minus.
      const bool sign = (c == '+' || c == '-') && (js_[i_ - 1] == 'e' || js_[i_ - 1] == 'E') &&
                        !js_.substr(begin, i_ - begin).starts_with("0x");
      if (!word_char(c) && c != '.' && !sign) break;
      ++i_;
    }
    emit(JsToken::Number, begin);
  }

  bool punct() {
    const std::size_t begin = i_;
    const std::string_view rest = js_.substr(i_);
    const char c = js_[i_];
    // Only "..." and "?." are multi-byte; every other operator comes out one byte at a time, so
    // "=>" is "=" then ">", the pair ModuleReader looks for.
    if (rest.starts_with("...")) {
      i_ += 3;
    } else if (rest.starts_with("?.") && !(rest.size() > 2 && std::isdigit(static_cast<unsigned char>(rest[2])))) {
      i_ += 2;
    } else {
      ++i_;
    }
    if (c == '(' || c == '[' || c == '{') {
      emit(JsToken::Punct, begin);
      open_.push_back(c);
      return true;
    }
    if (c == ')' || c == ']' || c == '}') {
      const char opener = c == ')' ? '(' : c == ']' ? '[' : '{';
      // While a substitution is innermost, "}" ends it: the entry is popped and scanning resumes
      // as template text from this brace, with no Punct token emitted.
      if (c == '}' && !open_.empty() && open_.back() == '$') {
        open_.pop_back();
        return template_part(begin);
      }
      if (open_.empty() || open_.back() != opener) return fail("unmatched bracket");
      open_.pop_back();
    }
    emit(JsToken::Punct, begin);
    return true;
  }

  std::string_view js_;
  std::size_t i_ = 0;
  std::vector<char> open_;  // "(", "[", "{", or "$" for a template's substitution
  std::vector<JsToken> out_;
  std::string error_;
};

bool is(const JsToken& t, JsToken::Kind kind, std::string_view text) { return t.kind == kind && t.text == text; }

// Drops the first and last byte, a String token's quotes, leaving escapes as written.
std::string unquoted(std::string_view literal) { return std::string(literal.substr(1, literal.size() - 2)); }

// Contextual words such as async, of, get, set and static are included, so a name like of never
// counts as referred nor is taken from a pattern or parameter list.
bool is_keyword(std::string_view w) {
  return one_of(w, {"await", "break", "case", "catch", "class", "const", "continue", "debugger", "default",
                    "delete", "do", "else", "export", "extends", "false", "finally", "for", "function", "if",
                    "import", "in", "instanceof", "let", "new", "null", "return", "static", "super", "switch",
                    "this", "throw", "true", "try", "typeof", "var", "void", "while", "with", "yield", "async",
                    "of", "get", "set"});
}

// Reads the module's top-level declarations one statement at a time.
class ModuleReader {
 public:
  explicit ModuleReader(std::vector<JsToken> tokens) : t_(std::move(tokens)) {}

  std::expected<JsModule, std::string> run() {
    // Marks each import statement's tokens so the second pass does not count its names as
    // references.
    std::vector<bool> in_import(t_.size(), false);
    std::size_t statement_end = 0;  // tokens before it belong to a declaration already read
    for (std::size_t k = 0; k < t_.size(); ++k) {
      const JsToken& tok = t_[k];
      if (tok.kind != JsToken::Word || after_dot(k)) continue;
      // Top level means depth 0 and past the last declaration read, so in "const f = function g()
      // {}" the word function is not read again.
      const bool top = tok.depth == 0 && k >= statement_end;
      std::size_t last = k;
      if (tok.text == "import") {
        if (at(k + 1, JsToken::Punct, "(") || at(k + 1, JsToken::Punct, ".") || tok.depth != 0)
          return std::unexpected("import() or import.meta");
        if (!import_declaration(last)) return std::unexpected("an import form other than named imports");
        for (std::size_t m = k; m <= last; ++m) in_import[m] = true;
      } else if (top && tok.text == "export") {
        if (!exported_declaration(last)) return std::unexpected("an export form other than a declaration");
        statement_end = last + 1;
      } else if (top && one_of(tok.text, {"const", "let", "var", "function", "class"})) {
        if (!declaration(last, false)) return std::unexpected("a top-level declaration of a pattern");
        statement_end = last + 1;
      } else if (tok.text == "var" && tok.depth > 0) {
        return std::unexpected("a var below the top level");  // it may belong to the module's scope
      }
    }
    // Every word is tested, declaration sites included, so a declared name also lands in referred,
    // and inner_declaration collects top-level declarations as well as nested ones.
    for (std::size_t k = 0; k < t_.size(); ++k) {
      if (!in_import[k] && refers(k)) out_.referred.emplace(t_[k].text);
      inner_declaration(k);
    }
    return std::move(out_);
  }

 private:
  bool after_dot(std::size_t k) const {
    return k > 0 && (is(t_[k - 1], JsToken::Punct, ".") || is(t_[k - 1], JsToken::Punct, "?."));
  }

  // A word that may name a binding: not a keyword, a property or an object
  // literal's key.
  bool refers(std::size_t k) const {
    const JsToken& tok = t_[k];
    if (tok.kind != JsToken::Word || is_keyword(tok.text) || after_dot(k)) return false;
    // A key is a word followed by ":" right after "{" or ",": in "{a: b}" only b refers, while
    // shorthand "{a}" counts a.
    const bool key = k + 1 < t_.size() && is(t_[k + 1], JsToken::Punct, ":") && k > 0 &&
                     (is(t_[k - 1], JsToken::Punct, "{") || is(t_[k - 1], JsToken::Punct, ","));
    return !key;
  }

  // The names a token declares for a scope of its own: after const, let, var,
  // function or class (all the words of a pattern), in a parameter list
  // (of a function, a method, an arrow function or a catch) or before "=>"
  // (the lexer's "=" and ">").
  void inner_declaration(std::size_t k) {
    const JsToken& tok = t_[k];
    if (tok.kind == JsToken::Word && one_of(tok.text, {"const", "let", "var", "function", "class"})) {
      std::size_t n = k + 1;
      if (at(n, JsToken::Punct, "*")) ++n;
      if (at(n, JsToken::Word)) out_.inner.emplace(t_[n].text);
      if (at(n, JsToken::Punct, "{") || at(n, JsToken::Punct, "[")) words_in_group(n);
    } else if (is(tok, JsToken::Punct, "=") && at(k + 1, JsToken::Punct, ">")) {
      // A single unparenthesised arrow parameter, as x in "x => x + 1".
      if (k > 0 && t_[k - 1].kind == JsToken::Word) out_.inner.emplace(t_[k - 1].text);
    } else if (is(tok, JsToken::Punct, "(") && parameters(k)) {
      words_in_group(k);
    }
  }

  // A "(" that opens parameters: followed, once closed, by "=>" or by "{"
  // after a word that is not a statement's keyword (a function's or a
  // method's name), "function" or "catch".
  bool parameters(std::size_t open) const {
    const std::size_t close = group_end(open);
    if (close + 2 < t_.size() && is(t_[close + 1], JsToken::Punct, "=") && is(t_[close + 2], JsToken::Punct, ">"))
      return true;
    if (open == 0) return false;
    const JsToken& before = t_[open - 1];
    if (before.kind == JsToken::Word && before.text == "catch") return true;
    if (!at(close + 1, JsToken::Punct, "{") || before.kind != JsToken::Word) return false;
    // "foo(a) {" is a function or method head, while "if (a) {" and the other listed statement
    // heads are not.
    return before.text == "function" || !one_of(before.text, {"if", "for", "while", "switch", "with"});
  }

  std::size_t group_end(std::size_t open) const {
    std::size_t k = open + 1;
    while (k < t_.size() && t_[k].depth > t_[open].depth) ++k;
    return k;  // the closing bracket
  }

  void words_in_group(std::size_t open) {
    const std::size_t end = group_end(open);
    for (std::size_t k = open + 1; k < end; ++k)
      if (t_[k].kind == JsToken::Word && !is_keyword(t_[k].text)) out_.inner.emplace(t_[k].text);
  }

  bool at(std::size_t k, JsToken::Kind kind, std::string_view text = {}) const {
    return k < t_.size() && t_[k].kind == kind && (text.empty() || t_[k].text == text);
  }

  // "import { a, b as c } from '…';" or "import '…';", with `k` on
  // "import"; leaves `k` on its last token.
  bool import_declaration(std::size_t& k) {
    JsImport imp;
    imp.begin = t_[k].begin;
    ++k;
    if (at(k, JsToken::Punct, "{")) {
      for (++k; !at(k, JsToken::Punct, "}"); ++k) {
        if (!at(k, JsToken::Word)) return false;
        // names holds (imported, local) pairs: "b as c" gives (b, c), a bare "a" gives (a, a).
        std::string name(t_[k].text), local = name;
        if (at(k + 1, JsToken::Word, "as")) {
          if (!at(k + 2, JsToken::Word)) return false;
          local = std::string(t_[k + 2].text);
          k += 2;
        }
        imp.names.emplace_back(std::move(name), std::move(local));
        if (at(k + 1, JsToken::Punct, ",")) ++k;
      }
      if (!at(++k, JsToken::Word, "from")) return false;
      ++k;
    }
    // A default or namespace import, "import x from" or "import * as", reaches here on a
    // non-string token and fails.
    if (!at(k, JsToken::String)) return false;
    imp.specifier = unquoted(t_[k].text);
    // unquoted leaves escapes as written, so a specifier with a backslash is refused rather than
    // stored undecoded.
    if (imp.specifier.find('\\') != std::string::npos) return false;
    if (at(k + 1, JsToken::Punct, ";")) ++k;
    // begin and end are byte offsets from "import" through the ";" when present, else through the
    // specifier.
    imp.end = t_[k].begin + t_[k].text.size();
    out_.imports.push_back(std::move(imp));
    return true;
  }

  bool exported_declaration(std::size_t& k) {
    std::size_t next = k + 1;
    if (!at(next, JsToken::Word)) return false;
    const std::string_view word = t_[next].text;
    if (!one_of(word, {"const", "let", "var", "function", "async", "class"})) return false;
    out_.export_words.emplace_back(t_[k].begin, t_[next].begin);
    k = next;
    if (word == "async") {
      if (!at(++k, JsToken::Word, "function")) return false;
    }
    return declaration(k, true);
  }

  // With `k` on const, let, var, function or class at the top level.
  bool declaration(std::size_t& k, bool exported) {
    const std::string_view kind = t_[k].text;
    if (kind == "function" || kind == "class") {
      if (at(k + 1, JsToken::Punct, "*")) ++k;
      if (!at(k + 1, JsToken::Word)) return false;  // a nameless function or class
      // k ends on the name; functions and classes are always recorded as constant.
      add(t_[++k].text, exported, true);
      return true;
    }
    const bool constant = kind == "const";
    for (;;) {
      if (!at(k + 1, JsToken::Word)) return false;  // a destructuring pattern
      add(t_[++k].text, exported, constant);
      // Past the initializer, to the next declarator or the statement's end.
      while (k + 1 < t_.size() && !(t_[k + 1].depth == 0 && (is(t_[k + 1], JsToken::Punct, ",") ||
                                                              is(t_[k + 1], JsToken::Punct, ";") ||
                                                              starts_statement(k + 1))))
        ++k;
      // In "const a = 1, b = f(x, y);" a's scan stops at the first comma, b's passes the deeper
      // comma in the call and stops before ";", leaving k on ")".
      if (!at(k + 1, JsToken::Punct, ",")) return true;
      ++k;
    }
  }

  // A statement's first word after one that ended without a ";".
  bool starts_statement(std::size_t k) const {
    const JsToken& t = t_[k];
    if (t.kind != JsToken::Word || !one_of(t.text, {"import", "export", "const", "let", "var", "function", "class",
                                                    "if", "for", "while", "do", "switch", "try", "return"}))
      return false;
    const JsToken& prev = t_[k - 1];
    // After a closing bracket the last statement may have ended; after "=" or another operator the
    // word continues it, keeping "const f = function () {}" one declaration.
    if (prev.kind == JsToken::Punct) return one_of(prev.text, {")", "]", "}"});
    if (prev.kind == JsToken::Word)
      return !is_keyword(prev.text) || one_of(prev.text, {"true", "false", "null", "this", "super"});
    return true;
  }

  void add(std::string_view name, bool exported, bool constant) {
    out_.declared.emplace(name);
    if (exported) out_.exported.emplace(name);
    if (constant) out_.constant.emplace(name);
  }

  std::vector<JsToken> t_;
  JsModule out_;
};

}  // namespace

std::expected<std::vector<JsToken>, std::string> js_tokens(std::string_view js) { return Lexer(js).run(); }

std::vector<std::string> static_imports(std::string_view js) {
  std::vector<std::string> out;
  auto tokens = js_tokens(js);
  if (!tokens) return out;
  // Any string right after the word import or from counts, in source order: "import 'x'", "import
  // {a} from 'x'" and "export {a} from 'x'" all do; unlexable text gives none.
  for (std::size_t k = 1; k < tokens->size(); ++k) {
    const JsToken& prev = (*tokens)[k - 1];
    if ((*tokens)[k].kind == JsToken::String && prev.kind == JsToken::Word &&
        (prev.text == "import" || prev.text == "from"))
      out.push_back(unquoted((*tokens)[k].text));
  }
  return out;
}

std::expected<JsModule, std::string> read_module(std::string_view js) {
  auto tokens = js_tokens(js);
  if (!tokens) return std::unexpected(tokens.error());
  return ModuleReader(std::move(*tokens)).run();
}

}  // namespace pack
