// The items of list and combo boxes as messages carry them.
#include <cstring>
#include <string>

#include "dlglistitems.h"

namespace dlgi {
namespace {

std::string CutItem(const char* s) {
    if (!s) return {};
    return std::string(s, BoundedLength(s, kDlgItemMax));
}

}  // namespace

LRESULT CopyItem(const std::string& s, LPARAM lp) {
    auto* buf = reinterpret_cast<char*>(lp);
    if (!buf) return LB_ERR;
    std::memcpy(buf, s.data(), s.size());
    buf[s.size()] = '\0';
    return static_cast<LRESULT>(s.size());
}

std::string ParamText(LPARAM lp) { return CutItem(reinterpret_cast<const char*>(lp)); }

}  // namespace dlgi
