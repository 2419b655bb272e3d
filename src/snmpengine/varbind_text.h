// A variable binding as Net-SNMP's tools print it with -On, for people
// reading the packet inspector beside snmpget's output.
#pragma once

#include <cstddef>
#include <string>

#include "oidtree/varbind_list.h"

namespace snmpengine {

// ".1.3.6.1.2.1.1.5.0 = STRING: \"UPS-01\"", ".1.3.6.1.2.1.1.3.0 = Timeticks:
// (4321) 0:00:43.21", "... = No Such Object available on this agent at this OID".
std::string VarBindText(const oidtree::VarBindList& list, size_t i);

}  // namespace snmpengine
