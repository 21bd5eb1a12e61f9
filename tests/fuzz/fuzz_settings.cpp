// Settings load/save round trip: whatever parses must save, and the saved
// text must parse back to the same document and save to the same text.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "settings/settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    dotart::SettingsDocument document;
    try {
        document
            = dotart::parse_config(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::string text = dotart::format_config(document);
    const dotart::SettingsDocument again = dotart::parse_config(text);
    if (again != document || dotart::format_config(again) != text) {
        std::fprintf(stderr, "round trip changed the document:\n%s\n", text.c_str());
        std::abort();
    }
    return 0;
}
