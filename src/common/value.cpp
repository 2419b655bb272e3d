/*
 * Turns a Value into text by visiting the alternative it holds with a set of lambdas, and names
 * that alternative by its index.
 */
#include "common/value.h"

#include "common/text.h"

namespace common {

namespace {
// Merges several lambdas into one visitor whose call operators overload each other, so std::visit
// picks the lambda that matches the held type.
template <class... Ts>
struct Overload : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;
}  // namespace

std::string TextForm(const Value& v) {
  return std::visit(
      Overload{[](std::monostate) -> std::string { return "<nil>"; },
               [](bool b) -> std::string { return b ? "true" : "false"; },
               [](float f) { return FormatFloat32(f); },
               [](double d) { return FormatFloat(d); },
               [](const std::string& s) { return s; },
               [](const Bytes& b) {
                 std::string out = "[";
                 for (size_t i = 0; i < b.size(); ++i) {
                   if (i) out += ' ';
                   out += std::to_string(b[i]);
                 }
                 return out + "]";
               },
               [](auto n) { return std::to_string(n); }},
      v);
}

std::string KindName(const Value& v) {
  static const char* const kNames[] = {"<nil>", "bool",   "int8",    "int16",   "int32",
                                       "int64", "uint8",  "uint16",  "uint32",  "uint64",
                                       "float32", "float64", "string", "[]uint8"};
  // kNames must follow the variant's alternative order, because index() picks the entry. A new
  // alternative needs its name added here in the same place.
  return kNames[v.index()];
}

}  // namespace common
