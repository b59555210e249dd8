// klvinfo's report for programs: one JSON object, the shape docs/klvinfo.schema.json gives.
#pragma once

#include <string>
#include <vector>

#include "klvinfo/gather.h"

namespace klv::klvinfo {

std::wstring JsonReport(const std::vector<Item>& items, int failures);

}  // namespace klv::klvinfo
