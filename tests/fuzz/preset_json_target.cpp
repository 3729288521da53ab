// Preset JSON text: any bytes give a verdict without a crash, and what the
// reader keeps survives the writer: the plug-in name (escaped) and the state
// bytes read back unchanged.
#include <string>
#include <string_view>

#include "editor/preset_file.h"
#include "tests/fuzz/fuzz_target.h"

SORVANE_FUZZ_TARGET(preset_json) {
    ov1::preset_contents const read =
        ov1::read_preset_text(std::string_view(reinterpret_cast<char const*>(data), size));
    if (!read.parsed) return;
    if (read.state_valid && read.state.empty()) ov1::fuzz::property_failed("an empty state taken as valid");

    std::vector<uint8_t> const state = read.state_valid ? read.state : std::vector<uint8_t>{1};
    ov1::preset_description out;
    out.plugin_name = read.plugin_name.value_or("Sorvane");
    out.parameters.push_back({"Angle", ov1::uid_from_name_c("Angle", 5), ov1::param_type::continuous, {}});
    out.state = &state;
    std::string const text = ov1::write_preset_text(out);
    ov1::preset_contents const back = ov1::read_preset_text(text);
    if (!back.parsed || !back.plugin_name || *back.plugin_name != out.plugin_name)
        ov1::fuzz::property_failed("a plug-in name does not survive writing and reading");
    if (!back.state_valid || back.state != state) ov1::fuzz::property_failed("state bytes do not survive writing and reading");
}
