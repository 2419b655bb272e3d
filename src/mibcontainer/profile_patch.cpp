#include "mibcontainer/profile_patch.h"

#include <algorithm>
#include <map>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace mibcontainer {
namespace {

using Lines = std::vector<std::string>;

Lines splitLines(std::string_view text) {
  Lines out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Blank and comment-only lines between two entries belong to the next one
// (a comment above a key describes that key).
bool isFiller(const std::string& line) {
  size_t i = line.find_first_not_of(" \t\r");
  return i == std::string::npos || line[i] == '#';
}

struct Entry {
  std::string key;
  YAML::Node value;
  int first = 0;  // the key's line
  int end = 0;    // one past the entry's last line
  int indent = 0;
};

// The entries of a block mapping in source order, each starting on a line of
// its own at the same indentation; the last one stops at `end`.
std::optional<std::vector<Entry>> blockEntries(const YAML::Node& map, const Lines& lines, int end) {
  if (!map.IsMap() || map.Style() == YAML::EmitterStyle::Flow) return std::nullopt;
  std::vector<Entry> out;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!it->first.IsScalar()) return std::nullopt;
    YAML::Mark m = it->first.Mark();
    if (m.line < 0 || m.line >= end) return std::nullopt;
    out.push_back({it->first.Scalar(), it->second, m.line, 0, m.column});
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].indent != out.front().indent) return std::nullopt;
    if (i + 1 < out.size() && out[i + 1].first == out[i].first) return std::nullopt;
    int e = i + 1 < out.size() ? out[i + 1].first : end;
    while (e > out[i].first + 1 && isFiller(lines[size_t(e - 1)])) --e;
    out[i].end = e;
  }
  return out;
}

// Content without layout: quoting, flow or block style and key order do not
// make two nodes differ.
std::string canon(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Scalar:
      return "s" + std::to_string(n.Scalar().size()) + ":" + n.Scalar();
    case YAML::NodeType::Sequence: {
      std::string s = "[";
      for (const auto& item : n) s += canon(item) + ",";
      return s + "]";
    }
    case YAML::NodeType::Map: {
      std::map<std::string, std::string> pairs;
      for (auto it = n.begin(); it != n.end(); ++it) pairs[canon(it->first)] = canon(it->second);
      std::string s = "{";
      for (const auto& [k, v] : pairs) s += k + "=" + v + ",";
      return s + "}";
    }
    default:
      return "~";
  }
}

struct Edit {
  int first;  // lines [first, end) are replaced by `text`
  int end;
  Lines text;
};

Lines reindent(const Lines& lines, const Entry& from, int indent) {
  Lines out;
  for (int i = from.first; i < from.end; ++i) {
    const std::string& l = lines[size_t(i)];
    size_t lead = std::min(l.find_first_not_of(' '), size_t(from.indent));
    if (lead == std::string::npos) lead = l.size();
    out.push_back(l.size() == lead ? std::string() : std::string(size_t(indent), ' ') + l.substr(lead));
  }
  return out;
}

YAML::Node child(const YAML::Node& map, const std::string& key) {
  return map.IsMap() ? map[key] : YAML::Node(YAML::NodeType::Undefined);
}

// `cur` gives the places in the file, `before` its content as the writer
// would put it (defaults filled in), `want` the wanted content. A key the
// writer does not know is the user's: it stays.
bool patchMap(const YAML::Node& cur, const YAML::Node& before, const Lines& curLines, int curEnd,
              const YAML::Node& want, const Lines& wantLines, int wantEnd, std::vector<Edit>* edits) {
  auto have = blockEntries(cur, curLines, curEnd);
  auto wanted = blockEntries(want, wantLines, wantEnd);
  if (!have || !wanted || have->empty()) return false;
  std::vector<Edit> mine;
  const int indent = have->front().indent;
  const int appendAt = have->back().end;
  for (const auto& w : *wanted) {
    YAML::Node was = child(before, w.key);
    if (was.IsDefined() && canon(was) == canon(w.value)) continue;
    auto h = std::find_if(have->begin(), have->end(), [&](const Entry& e) { return e.key == w.key; });
    if (h == have->end()) {
      mine.push_back({appendAt, appendAt, reindent(wantLines, w, indent)});
      continue;
    }
    std::vector<Edit> inner;
    if (h->end - h->first > 1 && patchMap(h->value, was, curLines, h->end, w.value, wantLines, w.end, &inner)) {
      mine.insert(mine.end(), inner.begin(), inner.end());
      continue;
    }
    mine.push_back({h->first, h->end, reindent(wantLines, w, indent)});
  }
  for (const auto& h : *have) {
    bool kept = std::any_of(wanted->begin(), wanted->end(), [&](const Entry& e) { return e.key == h.key; });
    if (!kept && child(before, h.key).IsDefined()) mine.push_back({h.first, h.end, {}});
  }
  edits->insert(edits->end(), mine.begin(), mine.end());
  return true;
}

}  // namespace

std::optional<std::string> PatchYAMLText(std::string_view current, std::string_view before,
                                         std::string_view fresh) {
  YAML::Node cur, was, want;
  try {
    cur = YAML::Load(std::string(current));
    was = YAML::Load(std::string(before));
    want = YAML::Load(std::string(fresh));
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
  Lines curLines = splitLines(current), freshLines = splitLines(fresh);
  std::vector<Edit> edits;
  if (!patchMap(cur, was, curLines, int(curLines.size()), want, freshLines, int(freshLines.size()), &edits))
    return std::nullopt;
  // From the bottom up so earlier line numbers stay valid; insertions at one
  // place keep the order they were made in.
  std::reverse(edits.begin(), edits.end());
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.first > b.first; });
  for (const auto& e : edits) {
    curLines.erase(curLines.begin() + e.first, curLines.begin() + e.end);
    curLines.insert(curLines.begin() + e.first, e.text.begin(), e.text.end());
  }
  std::string out;
  for (const auto& l : curLines) out += l + "\n";
  if (!current.empty() && current.back() != '\n' && !out.empty()) out.pop_back();
  return out;
}

}  // namespace mibcontainer
