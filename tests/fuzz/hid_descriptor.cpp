// The hidraw report-descriptor parser: on a descriptor of any bytes, and on one built of whole
// items, where one more main item can only lengthen the reports of its kind.
#include <vector>

#include "fuzz_target.h"
#include "platform/hid/hidraw.h"

namespace {

using plat::hid::ParseReportLengths;
using plat::hid::ReportLengths;

// Whole short items (and long items) from the input: each a prefix byte and its data.
std::vector<uint8_t> WholeItems(kyrfuzz::Input& in) {
    std::vector<uint8_t> desc;
    while (in.Left() > 0 && desc.size() < 4096) {
        const uint8_t prefix = in.Byte();
        desc.push_back(prefix);
        size_t n = prefix == 0xFE ? 0 : ((prefix & 3) == 3 ? 4 : (prefix & 3));
        if (prefix == 0xFE) {
            const uint8_t len = in.Byte() % 8;
            desc.push_back(len);
            desc.push_back(in.Byte());  // the long item's tag
            n = len;
        }
        for (size_t k = 0; k < n; ++k)
            desc.push_back(in.Byte());
    }
    return desc;
}

}  // namespace

KYR_FUZZ_TARGET(hid_descriptor) {
    const ReportLengths raw = ParseReportLengths(data, size);
    (void)raw;
    ParseReportLengths(nullptr, size);

    kyrfuzz::Input in(data, size);
    std::vector<uint8_t> desc = WholeItems(in);
    const ReportLengths before = ParseReportLengths(desc.data(), desc.size());
    for (const uint8_t main : {uint8_t{0x81}, uint8_t{0x91}}) {  // input, output (1 data byte)
        std::vector<uint8_t> more = desc;
        more.push_back(main);
        more.push_back(0x02);
        const ReportLengths after = ParseReportLengths(more.data(), more.size());
        if (main == 0x81) {
            FUZZ_CHECK(after.input >= before.input && after.input >= 1);
            FUZZ_CHECK(after.output == before.output);
        } else {
            FUZZ_CHECK(after.output >= before.output && after.output >= 1);
            FUZZ_CHECK(after.input == before.input);
        }
    }
    return 0;
}
