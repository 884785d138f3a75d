// The JSON core: the value tree, the pull reader's skip, and the writer.
#include <string>

#include "fuzz_support.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace keldra {
namespace {

using json::Value;

// Writes the tree back. A floating value has no writer call of its own, so
// it is written as null and described as null too.
void write_tree(json::Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Float: w.null(); break;
    case Value::Kind::Bool: w.boolean(*v.if_bool()); break;
    case Value::Kind::Integer:
      if (auto i = v.to_i64()) w.i64(*i);
      else w.u64(*v.to_u64());
      break;
    case Value::Kind::String: w.string(*v.if_string()); break;
    case Value::Kind::Array:
      w.begin_array();
      for (const Value& e : *v.if_array()) write_tree(w, e);
      w.end_array();
      break;
    case Value::Kind::Object:
      w.begin_object();
      for (const json::Member& m : v.if_object()->members()) {
        w.key(m.name.view());
        write_tree(w, m.value);
      }
      w.end_object();
      break;
  }
}

// A plain account of the tree, for comparing two of them. Also calls every
// conversion, which must neither crash nor accept a value of another type.
void describe_tree(const Value& v, std::string& out) {
  const Value::Kind kind = v.kind();
  fuzz::check(v.to_bool().has_value() == (kind == Value::Kind::Bool), "to_bool on another type");
  if (kind != Value::Kind::Integer) {
    fuzz::check(!v.to_u32() && !v.to_u64() && !v.to_i64(), "integer conversion of a non-integer");
  } else {
    fuzz::check(v.to_u64().has_value() || v.to_i64().has_value(), "integer fits neither u64 nor i64");
    if (auto u = v.to_u32()) fuzz::check(v.to_u64() && *v.to_u64() == *u, "to_u32 and to_u64 disagree");
  }
  (void)json::describe(v.found());
  out += static_cast<char>('0' + static_cast<int>(kind == Value::Kind::Float ? Value::Kind::Null : kind));
  switch (kind) {
    case Value::Kind::Bool:
    case Value::Kind::Integer:
    case Value::Kind::String: {
      const auto text = v.found().text;
      out += std::to_string(text.size()) + ':';
      out.append(text.view());
      break;
    }
    case Value::Kind::Array:
      out += std::to_string(v.if_array()->size()) + '[';
      for (const Value& e : *v.if_array()) describe_tree(e, out);
      break;
    case Value::Kind::Object: {
      const json::Object& o = *v.if_object();
      out += std::to_string(o.size()) + '{';
      for (const json::Member& m : o.members()) {
        out += std::to_string(m.name.size()) + ':';
        out.append(m.name.view());
        describe_tree(m.value, out);
        fuzz::check(o.find(m.name.view()) != nullptr && o.find_last(m.name.view()) != nullptr, "member not found");
      }
      (void)o.duplicate_name();
      break;
    }
    default: break;
  }
}

}  // namespace
}  // namespace keldra

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldra;
  const auto text = fuzz::input(data, size);
  auto tree = json::parse(text);

  // The pull reader walking past the value must agree on what is JSON.
  json::Reader r(text);
  const bool skipped = r.skip_value().has_value() && r.finish().has_value();
  fuzz::check(skipped == tree.has_value(), "skip_value and parse disagree");

  if (!tree) {
    fuzz::check(tree.error().offset <= size, "error offset past the end");
    (void)tree.error().message();
    return 0;
  }
  std::string first;
  describe_tree(*tree, first);

  // What was read writes back as JSON that reads as the same tree, in both
  // styles.
  for (json::Style style : {json::Style::Compact, json::Style::Pretty}) {
    SecretString written;
    json::Writer w(written, style);
    write_tree(w, *tree);
    fuzz::check(w.status().has_value(), "writer refused a parsed tree");
    auto again = json::parse(written.view());
    fuzz::check(again.has_value(), "written tree does not parse");
    std::string second;
    describe_tree(*again, second);
    fuzz::check(first == second, "written tree reads differently");
  }
  return 0;
}
