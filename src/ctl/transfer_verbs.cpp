// Verbs that move the rack as a file, and the raw bridge call.
#include <iostream>
#include <iterator>

#include "common/file_read.h"
#include "common/file_write.h"
#include "ctl/command.h"
#include "ctl/options.h"
#include "ctl/session.h"

namespace ctl {

using nlohmann::json;

// Each handler captures o, the Options that CLI parsing fills before the handler runs, so all
// three verbs read their arguments from that one object.
void Command::addTransferVerbs() {
  Options* o = o_.get();
  CLI::App* v = add("export", "write the rack (the rack.json document) to FILE or standard output", [o](Session& s) {
    // ExportRack takes one argument, whether secrets come back readable; an answer that is not a
    // string is refused before anything is written.
    auto text = s.Call("ExportRack", json::array({o->plainSecrets}));
    if (!text) return s.Fail(text.error());
    if (!text->is_string()) return s.Fail(common::Error("ExportRack answered without a document"));
    // An empty FILE and "-" both mean standard output, so the 0600 mode below applies only when a
    // real file is written.
    if (o->file.empty() || o->file == "-") {
      std::cout << text->get<std::string>() << "\n" << std::flush;
      return static_cast<int>(kDone);
    }
    // Owner-only: the file may hold readable credentials.
    if (auto st = common::ReplaceFileAtomic(o->file, text->get<std::string>(), 0600); !st)
      return s.Fail(common::Error::Wrap("write " + o->file, st.error()));
    return static_cast<int>(kDone);
  });
  v->add_option("file", o->file, "where to write it (default: standard output)");
  v->add_flag("--plain-secrets", o->plainSecrets,
              "write SNMPv3 passphrases and the MQTT password readable, for another machine or user (keep the file "
              "private)");

  v = add("import", "add the instances of an exported rack, or replace the rack with them", [o](Session& s) {
    // Starts holding an empty string so that the result has a value before either branch assigns
    // it.
    common::Result<std::string> text = std::string();
    if (o->file == "-") {
      // Standard input is read to the end of the stream with no size cap, unlike the file branch
      // below.
      text = std::string(std::istreambuf_iterator<char>(std::cin), {});
    } else {
      // 64u << 20 caps the file at 67,108,864 bytes.
      text = common::ReadRegularFile(o->file, 64u << 20);
    }
    if (!text) return s.Fail(common::Error::Wrap("read " + o->file, text.error()));
    // The document goes to ImportRack as an unparsed string, with the replace flag as the second
    // argument.
    return s.Run("ImportRack", json::array({*text, o->replace}));
  });
  v->add_option("file", o->file, "the exported rack ('-': standard input)")->required();
  v->add_flag("--replace", o->replace, "replace every instance of the rack instead of adding");

  v = add("call", "call a bridge operation with a JSON array of arguments; --list names them", [this, o](Session& s) {
    if (o->list) {
      json list = json::array();
      // In JSON mode each operation becomes an object, and the whole list is shown once at the
      // end. Otherwise each operation prints at once as its name followed by its argument names.
      for (const auto& op : operations_) {
        if (s.JSON()) {
          list.push_back(json{{"name", op.name}, {"args", op.args}});
          continue;
        }
        std::string line = op.name;
        for (const auto& a : op.args) line += " " + a;
        std::cout << line << "\n";
      }
      if (s.JSON()) s.Show(list);
      return static_cast<int>(kDone);
    }
    if (o->op.empty()) return s.Usage("call needs an operation (call --list names them)");
    // Parses without exceptions: a syntax error yields a discarded value, which is rejected next
    // along with any non-array.
    auto args = json::parse(o->args, nullptr, false);
    if (args.is_discarded() || !args.is_array()) return s.Usage("the arguments must be a JSON array, such as '[\"ups-01\"]'");
    auto r = s.Call(o->op, args);
    if (!r) return s.Fail(r.error());
    // Two-space indent, non-ASCII kept as is, and invalid UTF-8 in strings replaced rather than
    // thrown on.
    std::cout << r->dump(2, ' ', false, json::error_handler_t::replace) << "\n" << std::flush;
    return static_cast<int>(kDone);
  });
  v->add_option("operation", o->op, "the operation's name");
  v->add_option("arguments", o->args, "its arguments as a JSON array (default [])");
  v->add_flag("--list", o->list, "list the operations with their argument names");
}

}  // namespace ctl
