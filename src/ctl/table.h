// Aligned text tables for people: a header row and columns padded to their
// widest cell, two blanks apart.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ctl {

using Row = std::vector<std::string>;

void PrintTable(std::ostream& out, const Row& header, const std::vector<Row>& rows);

}  // namespace ctl
