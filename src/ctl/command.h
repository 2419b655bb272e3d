// `corvane-sim ctl <verb> …`: drives the running copy of a data folder
// through its bridge, for people (aligned tables) and scripts (--json, exit
// statuses). The verbs, their options and the exit statuses are an interface
// that scripts depend on: add to them, never rename.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "ctl/exit_status.h"

namespace ctl {

// A bridge operation and its argument names (for `ctl call --list`).
struct Operation {
  std::string name;
  std::vector<std::string> args;
};

class Session;

class Command {
 public:
  // Adds `ctl` and its verbs to the program's parser. `dataDir` is the
  // program's own --data-dir, read once parsing is done.
  Command(CLI::App& program, const std::string& dataDir, std::vector<Operation> operations);
  ~Command();

  // The command line named `ctl` (and one of its verbs).
  bool Chosen() const;
  // Runs the verb; the exit status.
  int Run();

 private:
  using Verb = std::function<int(Session&)>;
  CLI::App* add(const std::string& name, const std::string& help, Verb run);
  void addRackVerbs();
  void addInstanceVerbs();
  void addStreamVerbs();
  void addTransferVerbs();

  CLI::App* ctl_ = nullptr;
  const std::string& dataDir_;
  std::vector<Operation> operations_;
  std::vector<std::pair<CLI::App*, Verb>> verbs_;
  std::unique_ptr<struct Options> o_;
};

}  // namespace ctl
