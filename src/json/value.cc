/*
 * Builds an in-memory tree of Values from a Reader and gives typed access to it. ValueAccess::read
 * peeks at the next value's type and fills Value::data_ directly, recursing into arrays and
 * objects, while read_number decides whether a number is stored as an unsigned integer, a signed
 * integer or a double. Objects keep their members in text order, repeated names included. find
 * returns the first match and find_last the last, and duplicate_name reports a repeat. parse wraps
 * read_value with finish, so text after the value fails.
 */
#include "json/value.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "json/detail.h"

namespace keldra::json {

// Writes Value::data_ and Object::members_ in place, so a parsed tree is built without an
// intermediate copy.
struct ValueAccess {

  // Recursion is bounded: the reader refuses nesting beyond kMaxDepth.
  static std::expected<void, Error> read(Reader& r, Value& v) {
    const auto type = r.peek();
    if (!type) return std::unexpected(type.error());
    switch (*type) {
      // v keeps its default, alternative 0 of data_, which kind() reports as Null.
      case Type::Null: return r.read_null();
      case Type::Bool: {
        const auto b = r.read_bool();
        if (!b) return std::unexpected(b.error());
        v.data_ = *b;
        return {};
      }
      case Type::Number: return read_number(r, v);
      case Type::String: {
        // The string alternative is emplaced first so the reader unescapes straight into the
        // SecretString the value will hold.
        SecretString& s = v.data_.emplace<SecretString>();
        return r.read_string(s);
      }
      case Type::Array: {
        Array& a = v.data_.emplace<Array>();
        if (auto b = r.begin_array(); !b) return b;
        for (;;) {
          const auto more = r.next_element();
          if (!more) return std::unexpected(more.error());
          if (!*more) return {};
          // The element is appended before it is read and filled in place; on failure the partial
          // element stays, but the whole read fails.
          if (auto e = read(r, a.emplace_back()); !e) return e;
        }
      }
      case Type::Object: {
        Object& o = v.data_.emplace<Object>();
        if (auto b = r.begin_object(); !b) return b;
        std::string_view name;
        for (;;) {
          const auto more = r.next_key(name);
          if (!more) return std::unexpected(more.error());
          if (!*more) return {};
          // No duplicate check here: every member is appended in order, and callers choose between
          // find, find_last and duplicate_name.
          Member& m = o.members_.emplace_back();
          // The key view is valid only until the next reader call, so it is copied before the
          // value is read.
          m.name = SecretString(name);
          if (auto e = read(r, m.value); !e) return e;
        }
      }
    }
    return {};
  }

  static std::expected<void, Error> read_number(Reader& r, Value& v) {
    const auto n = r.read_number();
    if (!n) return std::unexpected(n.error());
    constexpr std::uint64_t kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    // Non-negative integers and "-0" become uint64. Negatives up to 2^63-1 are negated into int64.
    // Exactly 2^63 (for example "-9223372036854775808") is set to the int64 minimum directly,
    // because negating it as int64 would overflow. Fractions, exponents and wider integers become
    // doubles.
    if (n->integer && !n->overflow && (!n->negative || n->magnitude == 0)) {
      v.data_ = n->magnitude;
    } else if (n->integer && !n->overflow && n->magnitude < kMinMagnitude) {
      v.data_ = -static_cast<std::int64_t>(n->magnitude);
    } else if (n->integer && !n->overflow && n->magnitude == kMinMagnitude) {
      v.data_ = std::numeric_limits<std::int64_t>::min();
    } else {
      v.data_ = n->to_double();
    }
    return {};
  }
};

// --- Object ---

std::span<const Member> Object::members() const noexcept { return members_; }
std::span<Member> Object::members() noexcept { return members_; }

const Value* Object::find(std::string_view name) const noexcept {
  for (const Member& m : members_) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

Value* Object::find(std::string_view name) noexcept {
  // Reuses the const search; the cast is sound because *this is not const here.
  return const_cast<Value*>(std::as_const(*this).find(name));
}

const Value* Object::find_last(std::string_view name) const noexcept {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

// The views point into the members' names, so the result is valid only while the object is
// unchanged. The name returned is the smallest repeated one in byte order.
std::optional<std::string_view> Object::duplicate_name() const {
  std::vector<std::string_view> names;
  names.reserve(members_.size());
  for (const Member& m : members_) names.push_back(m.name.view());
  std::sort(names.begin(), names.end());
  const auto it = std::adjacent_find(names.begin(), names.end());
  if (it == names.end()) return std::nullopt;
  return *it;
}

std::vector<Member*> Object::sorted() {
  std::vector<Member*> out;
  out.reserve(members_.size());
  for (Member& m : members_) out.push_back(&m);
  // string_view compares bytes as unsigned char.
  std::stable_sort(out.begin(), out.end(), [](const Member* a, const Member* b) { return a->name.view() < b->name.view(); });
  return out;
}

// --- Value ---

Value::Kind Value::kind() const noexcept {
  // Alternatives 2 and 3 are the two integer representations; both report Integer.
  switch (data_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2:
    case 3: return Kind::Integer;
    case 4: return Kind::Float;
    case 5: return Kind::String;
    case 6: return Kind::Array;
    default: return Kind::Object;
  }
}

Found Value::found() const {
  Found f;
  // The longest int64 or uint64 text is 20 characters, so 24 bytes always suffices.
  char buf[24];
  switch (kind()) {
    case Kind::Null: f.kind = Found::Kind::Null; break;
    case Kind::Bool:
      f.kind = Found::Kind::Bool;
      f.text = SecretString(std::string_view(std::get<bool>(data_) ? "true" : "false"));
      break;
    case Kind::Integer: {
      f.kind = Found::Kind::Integer;
      const auto r = std::holds_alternative<std::int64_t>(data_)
                         ? std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(data_))
                         : std::to_chars(buf, buf + sizeof buf, std::get<std::uint64_t>(data_));
      f.text = SecretString(buf, static_cast<std::size_t>(r.ptr - buf));
      break;
    }
    case Kind::Float:
      f.kind = Found::Kind::Float;
      f.text = SecretString(std::string_view(detail::format_float(std::get<double>(data_))));
      break;
    case Kind::String:
      f.kind = Found::Kind::String;
      // The string's content is copied into the error text.
      f.text = std::get<SecretString>(data_);
      break;
    case Kind::Array: f.kind = Found::Kind::Array; break;
    case Kind::Object: f.kind = Found::Kind::Object; break;
  }
  return f;
}

Error Value::type_error(std::string_view expected) const {
  Error e;
  e.kind = ErrorKind::Type;
  e.expected = expected;
  e.found = found();
  return e;
}

std::expected<bool, Error> Value::to_bool() const {
  if (const bool* b = if_bool()) return *b;
  return std::unexpected(type_error("a boolean"));
}

namespace {

// The integer of `v` when it lies in [lo, hi]; Range or Type errors otherwise.
template <class T>
std::expected<T, Error> integer_in(const Value& v, const auto& data, std::string_view expected) {
  if (v.kind() != Value::Kind::Integer) return std::unexpected(v.type_error(expected));
  bool fits;
  // Example: 5000000000 read as u32 exceeds 4294967295 and gives Range.
  if (const auto* u = std::get_if<std::uint64_t>(&data)) {
    fits = *u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (fits) return static_cast<T>(*u);
  } else {
    // A parsed value holds int64 only for negatives, so it fits only a signed T; for example, -1
    // read as u64 gives Range.
    const std::int64_t s = std::get<std::int64_t>(data);
    fits = std::numeric_limits<T>::is_signed;
    if (fits) return static_cast<T>(s);
  }
  // type_error fills in expected and found; only the kind changes.
  Error e = v.type_error(expected);
  e.kind = ErrorKind::Range;
  return std::unexpected(std::move(e));
}

}  // namespace

std::expected<std::uint32_t, Error> Value::to_u32() const { return integer_in<std::uint32_t>(*this, data_, "u32"); }
std::expected<std::uint64_t, Error> Value::to_u64() const { return integer_in<std::uint64_t>(*this, data_, "u64"); }
std::expected<std::int64_t, Error> Value::to_i64() const { return integer_in<std::int64_t>(*this, data_, "i64"); }

std::expected<SecretString, Error> Value::take_string() {
  // The value keeps the String kind but holds a moved-from string afterwards.
  if (SecretString* s = if_string()) return std::move(*s);
  return std::unexpected(type_error("a string"));
}

// --- parsing ---

std::expected<Value, Error> read_value(Reader& r) {
  Value v;
  if (auto e = ValueAccess::read(r, v); !e) return std::unexpected(std::move(e.error()));
  return v;
}

std::expected<Value, Error> parse(std::span<const std::uint8_t> text) {
  Reader r(text);
  auto v = read_value(r);
  if (!v) return v;
  // This rejects anything but white space after the value, even when the value itself is
  // well-formed.
  if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
  return v;
}

std::expected<Value, Error> parse(std::string_view text) { return parse(as_bytes(text)); }

}  // namespace keldra::json
