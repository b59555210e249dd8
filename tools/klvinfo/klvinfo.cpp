// klvinfo: everything KLVDMI.dll can tell about this machine, as aligned text or as JSON.
//
// It loads the library like any host and reads each item through its export (gather.h).
#include <string>
#include <string_view>
#include <vector>

#include "common/options.h"
#include "common/text.h"
#include "common/version.h"
#include "klvdmi/provider_names.h"
#include "klvinfo/gather.h"
#include "klvinfo/json_report.h"
#include "klvinfo/text_report.h"

namespace {

using klv::klvinfo::Item;

constexpr int kExitEverythingRead = 0;
constexpr int kExitSomethingFailed = 1;
constexpr int kExitUsage = 2;

constexpr wchar_t kUsage[] =
    L"Usage: klvinfo [--json]\n"
    L"       klvinfo --help | --version\n"
    L"\n"
    L"Prints everything KLVDMI.dll can tell about this machine: the library's version, whether\n"
    L"its sibling libraries KLVGeneral.dll and KLVConverters.dll load beside it, the\n"
    L"provider location, the reply protocol the library uses with that provider (the keyed\n"
    L"hash of \"" KLV_ENTRY_KEYED L"\" or the DES chain of \"" KLV_ENTRY_CHAIN L"\"; never a key), the eleven identity "
    L"strings, the system UUID, the raw and clear Mcode,\n"
    L"its Pcode, HW Mcode and SW Mcode fields, and the Mcode bits that are set.\n"
    L"\n"
    L"  --json   one JSON object for programs, in UTF-8:\n"
    L"           {\"complete\": true|false, \"items\": {NAME: ITEM, ...}}, where an ITEM is\n"
    L"           {\"ok\": true, \"value\": ...} or\n"
    L"           {\"ok\": false, \"status\": N or null, \"meaning\": \"...\"}, with \"message\"\n"
    L"           for what the library printed while reading it; the status is null when no\n"
    L"           export was called for the item or none gave a status. A value is a\n"
    L"           string, but for set_bits: [{\"bit\": N, \"field\": \"SW\" or \"HW\"}, ...].\n"
    L"           The shape is the JSON Schema share\\KLVDMI\\klvinfo.schema.json of the\n"
    L"           installation (docs/klvinfo.schema.json in the sources).\n"
    L"  --help     this text\n"
    L"  --version  the version of klvinfo and of the KLVDMI.dll it loaded\n"
    L"\n"
    L"Identity strings are shown exactly as the library reads them with ReadDMI, untrimmed;\n"
    L"the text output puts them in double quotes (a quote as \\\", a backslash as \\\\, a control\n"
    L"character, C0, DEL or C1, as \\xHH). The UUID is the provider's 16 bytes in the order it "
    L"delivers them,\n"
    L"as hexadecimal digits: SMBIOS stores its first three fields little-endian, and they are\n"
    L"not reordered. Set bits are listed with their field: SW for 0 - 47, HW for 48 - 79.\n"
    L"\n"
    L"An item that cannot be read shows the library's status and what it means; the others are\n"
    L"read all the same. klvinfo records nothing: on a machine without the location key it\n"
    L"does not call the library's readers that would create it. Set a machine up with klvsetup.\n"
    L"\n"
    L"Exit codes: 0 everything was read, 1 some item could not be read, 2 bad usage, 74 the\n"
    L"output could not be written.\n";

constexpr std::wstring_view kOptions[] = {L"--json", L"--help", L"-h", L"/?", L"--version"};

int Run(int argc, wchar_t** argv) {
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        if (argument == L"--json") {
            json = true;
        } else if (argument == L"--help" || argument == L"-h" || argument == L"/?") {
            klv::tools::WriteOut(kUsage);
            return kExitEverythingRead;
        } else if (argument == L"--version") {
            klv::tools::WriteOut(klv::tools::VersionText(L"klvinfo"));
            return kExitEverythingRead;
        } else {
            klv::tools::WriteError(
                klv::tools::UnknownOptionMessage(L"klvinfo", argument, kOptions));
            return kExitUsage;
        }
    }

    const std::vector<Item> items = klv::klvinfo::GatherItems();
    int failures = 0;
    for (const Item& item : items) failures += item.ok ? 0 : 1;
    klv::tools::WriteOut(json ? klv::klvinfo::JsonReport(items, failures)
                              : klv::klvinfo::TextReport(items, failures));
    return failures == 0 ? kExitEverythingRead : kExitSomethingFailed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    return klv::tools::FinishOutput(L"klvinfo", Run(argc, argv));
}
