/*
 * Reads the module name and the IMPORTS clause from MIB text with a small hand-written lexer,
 * resolving nothing. Lexer turns the text into tokens that carry their line numbers.
 * ParseMIBHeader looks for an identifier followed by DEFINITIONS, optional words, "::=" and BEGIN;
 * it then skips an EXPORTS clause and hands the same lexer to parseImports. parseImports gathers
 * symbols until a FROM and closes one group per FROM. skipBraces steps over nested { ... } blocks
 * wherever they may appear. ReadMIBHeaderFile loads a whole file into memory and parses it the
 * same way.
 */
#include "mibcontainer/mib_header.h"

#include <fstream>
#include <sstream>

#include "common/path_text.h"
#include "common/text.h"

namespace mibcontainer {

using common::Error;
using common::Result;

// One name per FROM group, in file order, so a module named by two FROM clauses appears twice.
std::vector<std::string> MIBHeader::ImportModules() const {
  std::vector<std::string> out;
  out.reserve(Imports.size());
  for (const auto& g : Imports) out.push_back(g.Module);
  return out;
}

namespace {

// Other is any single character outside the listed set, such as '(' or '.'.
enum class Tok { End, Ident, Assign, LBrace, RBrace, Comma, Semicolon, Other };

// text is a view into the lexer's input, so a token is valid only while the string given to the
// Lexer lives; line is the line where the token itself starts, after blanks and comments.
struct Token {
  Tok kind = Tok::End;
  std::string_view text;
  int line = 1;
};

// A lexer just good enough for module headers: identifiers, "::=", braces,
// commas and semicolons; everything else is one "other" character. Comments,
// double-quoted strings and single-quoted binary/hex strings are skipped.
class Lexer {
 public:
  // Keeps only a view; the caller must keep the text alive for as long as tokens are used.
  explicit Lexer(std::string_view s) : s_(s) {}

  // At the end of the text it returns kind End with empty text. Example: "a--x" yields the
  // identifier "a"; the rest is then skipped as a comment on the next call.
  Token Next() {
    skipBlanksAndComments();
    Token t;
    t.line = line_;
    if (pos_ >= s_.size()) return t;
    const size_t start = pos_;
    const char c = s_[pos_];
    if (isIdentStart(c)) {
      ++pos_;
      while (pos_ < s_.size() && isIdentChar(s_[pos_])) {
        // "--" inside a word starts a comment, it does not continue the name.
        if (s_[pos_] == '-' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '-') break;
        ++pos_;
      }
      t.kind = Tok::Ident;
    } else if (s_.substr(pos_, 3) == "::=") {
      pos_ += 3;
      t.kind = Tok::Assign;
    } else {
      // Any other character becomes a token of exactly one character.
      ++pos_;
      switch (c) {
        case '{': t.kind = Tok::LBrace; break;
        case '}': t.kind = Tok::RBrace; break;
        case ',': t.kind = Tok::Comma; break;
        case ';': t.kind = Tok::Semicolon; break;
        default: t.kind = Tok::Other; break;
      }
    }
    t.text = s_.substr(start, pos_ - start);
    return t;
  }

 private:
  // Digits may start an identifier, so numbers such as the 1 in "{ iso 1 }" come out as Ident
  // tokens.
  static bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
  static bool isIdentChar(char c) { return isIdentStart(c) || c == '-' || c == '_'; }

  // The only place line_ grows, so every loop that may cross a newline steps with advance rather
  // than ++pos_.
  void advance() {
    if (s_[pos_] == '\n') ++line_;
    ++pos_;
  }

  void skipBlanksAndComments() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        advance();
      } else if (c == '-' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '-') {
        // An ASN.1 comment ends at the end of its line or at the next "--", whichever comes first.
        pos_ += 2;
        // The newline is not consumed here; the whitespace branch eats it through advance, so the
        // line count stays right.
        while (pos_ < s_.size() && s_[pos_] != '\n') {
          if (s_[pos_] == '-' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '-') {
            pos_ += 2;
            break;
          }
          ++pos_;
        }
      } else if (c == '"') {
        // A double-quoted string may span lines, and advance counts them; an unclosed string runs
        // to the end of the text.
        advance();
        while (pos_ < s_.size() && s_[pos_] != '"') advance();
        // Steps over the closing quote; no newline is possible there.
        if (pos_ < s_.size()) ++pos_;
      } else if (c == '\'') {
        // A single-quoted string stops at a newline, so an unclosed one ends with its line instead
        // of swallowing the rest of the file.
        advance();
        while (pos_ < s_.size() && s_[pos_] != '\'' && s_[pos_] != '\n') advance();
        if (pos_ < s_.size() && s_[pos_] == '\'') {
          ++pos_;
          // The radix letter of '0F'H or '0101'B.
          if (pos_ < s_.size() && (s_[pos_] == 'H' || s_[pos_] == 'h' || s_[pos_] == 'B' || s_[pos_] == 'b')) ++pos_;
        }
      } else {
        // Any character that is neither blank, comment nor quoted string starts the next token.
        return;
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
};

std::string lineError(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

// Skips a balanced { ... } block whose opening brace was just read.
Token skipBraces(Lexer& lx) {
  // Depth starts at 1 for the brace already read. Example: after "{", the tokens "a { b } }" take
  // the depth 1→2→1→0. The token after the closing brace is returned, or End if the text ends
  // first.
  int depth = 1;
  Token t;
  while (depth > 0) {
    t = lx.Next();
    if (t.kind == Tok::End) return t;
    if (t.kind == Tok::LBrace) ++depth;
    if (t.kind == Tok::RBrace) --depth;
  }
  return lx.Next();
}

// Symbols wait in pending until a FROM names their module. Example: "a, b FROM M1 c FROM M2;"
// gives [M1: a, b] and [M2: c]. importsLine is used only when the text ends before the semicolon.
Result<std::vector<ImportGroup>> parseImports(Lexer& lx, int importsLine) {
  std::vector<ImportGroup> groups;
  std::vector<std::string> pending;
  Token t = lx.Next();
  for (;;) {
    switch (t.kind) {
      case Tok::End:
        return Error(lineError(importsLine, "IMPORTS clause is not closed with a semicolon"));
      case Tok::Semicolon:
        // A semicolon with symbols still waiting means the last group has no FROM.
        if (!pending.empty()) {
          return Error(lineError(t.line, "imported symbol " + common::Quote(pending.front()) + " has no FROM clause"));
        }
        return groups;
      case Tok::Comma:
        t = lx.Next();
        break;
      case Tok::LBrace:  // parameterised symbol, e.g. Name{}
        t = skipBraces(lx);
        break;
      case Tok::Ident:
        if (t.text == "FROM") {
          Token mod = lx.Next();
          // "FROM FROM" is refused, so FROM is never taken for a module name.
          if (mod.kind != Tok::Ident || mod.text == "FROM") {
            return Error(lineError(mod.line, "expected a module name after FROM in the IMPORTS clause"));
          }
          if (pending.empty()) {
            return Error(lineError(mod.line, "FROM " + std::string(mod.text) + " imports no symbols"));
          }
          // The vector is moved into the group; the clear() below puts pending back into a known
          // empty state.
          groups.push_back(ImportGroup{std::string(mod.text), std::move(pending)});
          pending.clear();
          t = lx.Next();
          // An object identifier value may follow the module reference.
          if (t.kind == Tok::LBrace) t = skipBraces(lx);
        } else {
          pending.emplace_back(t.text);
          t = lx.Next();
        }
        break;
      // Any other token, for example "::=" or "(", makes the clause malformed.
      default:
        return Error(lineError(t.line, "unexpected " + common::Quote(t.text) + " in the IMPORTS clause"));
    }
  }
}

}  // namespace

// lastIdent is the identifier just before the current token; only the first complete "NAME
// DEFINITIONS ::= BEGIN" is used, and text after the IMPORTS clause is never read.
Result<MIBHeader> ParseMIBHeader(std::string_view text) {
  Lexer lx(text);
  MIBHeader h;
  // The identifier before DEFINITIONS (an optional { ... } object identifier
  // may stand between them), then optional words such as IMPLICIT TAGS, then
  // "::=" and BEGIN.
  std::string_view lastIdent;
  Token t = lx.Next();
  while (t.kind != Tok::End) {
    // A brace block keeps lastIdent, so in "Name { iso 3 } DEFINITIONS" the module is still Name.
    if (t.kind == Tok::LBrace) {
      std::string_view keep = lastIdent;
      t = skipBraces(lx);
      lastIdent = keep;
      continue;
    }
    // Any other token breaks the name → DEFINITIONS adjacency.
    if (t.kind != Tok::Ident) {
      lastIdent = {};
      t = lx.Next();
      continue;
    }
    // A DEFINITIONS that has no identifier before it is treated as an ordinary word.
    if (t.text != "DEFINITIONS" || lastIdent.empty()) {
      lastIdent = t.text;
      t = lx.Next();
      continue;
    }
    const std::string_view name = lastIdent;
    Token u = lx.Next();
    while (u.kind == Tok::Ident && u.text != "BEGIN" && u.text != "DEFINITIONS") u = lx.Next();
    // Not a header after all: scanning resumes at u with no pending name.
    if (u.kind != Tok::Assign) {
      lastIdent = {};
      t = u;
      continue;
    }
    u = lx.Next();
    if (u.kind != Tok::Ident || u.text != "BEGIN") {
      lastIdent = {};
      t = u;
      continue;
    }
    h.ModuleName = std::string(name);
    Token body = lx.Next();
    // EXPORTS is skipped up to its semicolon, or to the end of the text.
    if (body.kind == Tok::Ident && body.text == "EXPORTS") {
      while (body.kind != Tok::End && body.kind != Tok::Semicolon) body = lx.Next();
      body = lx.Next();
    }
    // IMPORTS is optional; without it the header has an empty import list.
    if (body.kind == Tok::Ident && body.text == "IMPORTS") {
      auto imports = parseImports(lx, body.line);
      if (!imports) return imports.error();
      h.Imports = std::move(imports.value());
    }
    return h;
  }
  // No header found: an empty module name and no error.
  return h;
}

Result<MIBHeader> ReadMIBHeaderFile(const std::string& path) {
  // Binary mode passes the bytes to the parser unchanged, with no line-ending translation.
  std::ifstream in(common::PathFromUtf8(path), std::ios::binary);
  if (!in) return Error("open " + path + ": no such file or not readable");
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only a stream error counts; an empty file parses to an empty header.
  if (in.bad()) return Error("read " + path + ": read error");
  return ParseMIBHeader(ss.str());
}

}  // namespace mibcontainer
