// klvinfo's report for people: one aligned line per item, identity strings in double quotes,
// and every control character escaped, so that nothing read from the provider acts on the
// terminal.
#pragma once

#include <string>
#include <vector>

#include "klvinfo/gather.h"

namespace klv::klvinfo {

std::wstring TextReport(const std::vector<Item>& items, int failures);

}  // namespace klv::klvinfo
